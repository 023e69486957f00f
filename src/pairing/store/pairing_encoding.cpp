// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/store/pairing_encoding.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/error.h"
#include "core/sha256.h"
#include "core/wipe.h"
#include "pairing/store/pairing_secrets_error.h"

namespace elvarin::pairing {
namespace {

// Checks and converts the values that go into the stores' JSON documents: ids, digests, times,
// base64 and MACs. The is_ functions answer a bool, while the require_ functions refuse a bad
// value through require. Templates hold one body for both the plain and the secret JSON tree, so
// the two follow the same rule. Documents with secrets are collected in SecretMembers: values are
// turned into JSON text as they are added, nested objects are finished into their parent, and
// finishing sorts, joins and empties the collection.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet: 'A' gives 0, 'a' 26 and '0' 52. The padding character also gives -1, so
// decode_b64 has to deal with it first.
int sextet(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool is_lower_hex_digit(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Text such as "12" is refused, not converted. Integers become doubles, so whole numbers beyond
// 2^53 may be rounded.
template <class Json>
double instant_of(const Json& value) {
  require(value.is_number() && !value.is_boolean());
  const double seconds = value.template get<double>();
  require(std::isfinite(seconds));
  return seconds;
}

// Needs only push_back from its sink, so one loop fills a std::string or a SecureCursor. Three
// bytes form a 24-bit group cut into four indexes: "Man" is 0x4D616E, which gives 19, 22, 5, 46
// and so "TWFu".
template <class Out>
void encode_into(std::span<const std::byte> bytes, Out& out) {
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (std::to_integer<unsigned>(bytes[i]) << 16) | (std::to_integer<unsigned>(bytes[i + 1]) << 8) |
                       std::to_integer<unsigned>(bytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One or two bytes may be left over. They are shifted to the top of the group, so the unused low
  // bits are zero, as decode_b64 demands: "M" gives "TQ==" and "Ma" gives "TWE=".
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const unsigned v = std::to_integer<unsigned>(bytes[i]) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back('=');
    out.push_back('=');
  } else if (rest == 2) {
    const unsigned v = (std::to_integer<unsigned>(bytes[i]) << 16) | (std::to_integer<unsigned>(bytes[i + 1]) << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
}

// Equal counts plus the presence of each name leave no room for extras, provided the caller lists
// no name twice.
template <class Json>
void exact_members(const Json& object, std::initializer_list<std::string_view> names) {
  require(object.is_object() && object.size() == names.size());
  for (const std::string_view name : names) require(object.contains(name));
}

// Appends into a fixed SecureBytes without reallocating.
struct SecureCursor {
  security::SecureBytes& target;
  std::size_t at = 0;
  // The target must already have its full size, since nothing here grows it or checks the end.
  void push_back(char c) noexcept { target.data()[at++] = static_cast<std::byte>(c); }
};

}  // namespace

// The dashes make the 8-4-4-4-12 layout. The version digit is at index 14 and the variant at 19,
// the first characters of the third and fourth groups; the size check makes both reads valid.
// Uppercase hex is refused, so an id has one spelling and can be compared as text.
bool is_identifier(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
    } else if (!is_lower_hex_digit(text[i])) {
      return false;
    }
  }
  const char variant = text[19];
  return text[14] == '7' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

void require_identifier(std::string_view text) { require(is_identifier(text)); }

double require_instant(const core::json::Value& value) { return instant_of(value); }
double require_instant(const core::json::SecretValue& value) { return instant_of(value); }

void require_finite(double value) { require(std::isfinite(value)); }

// Without exact, zero passes; a caller that needs content must ask for it separately.
void require_length(std::size_t size, std::size_t limit, bool exact) { require(exact ? size == limit : size <= limit); }

bool is_digest(std::string_view text) noexcept {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!is_lower_hex_digit(c)) return false;
  }
  return true;
}

void require_digest(std::string_view text) { require(is_digest(text)); }

// Stored MACs depend on this text, so a change to the writing options would make existing row
// files fail their check.
std::string canonical_json(const core::json::Value& value) { return core::json::dump(value, core::json::canonical()); }

// Demanding an object at the top lets callers look up members straight away.
core::json::Value parse_object(std::string_view text, std::size_t max_bytes) {
  core::json::Value value = core::json::parse_strict(text, max_bytes);
  require(value.is_object());
  return value;
}

core::json::SecretValue parse_secret_object(std::string_view text, std::size_t max_bytes) {
  core::json::SecretValue value = core::json::parse_strict_secret(text, max_bytes);
  require(value.is_object());
  return value;
}

std::string encode_b64(std::span<const std::byte> bytes) {
  std::string out;
  out.reserve(b64_length(bytes.size()));
  encode_into(bytes, out);
  return out;
}

// The buffer gets its final size before writing; one that grew would leave parts of the secret
// behind in released memory.
security::SecureBytes encode_b64_secret(std::span<const std::byte> bytes) {
  security::SecureBytes out(static_cast<std::int64_t>(b64_length(bytes.size())));
  SecureCursor cursor{out};
  encode_into(bytes, cursor);
  return out;
}

// Answers none instead of throwing, so the caller decides how to refuse. Empty text is valid and
// gives zero bytes.
std::optional<security::SecureBytes> decode_b64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  // "TWE=" has one padding character, so 4 / 4 * 3 - 1 = 2 bytes.
  const std::size_t size = text.size() / 4 * 3 - padding;
  security::SecureBytes out(static_cast<std::int64_t>(size));
  std::size_t at = 0;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::array<int, 4> s{};
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Padding may stand only in the final positions of the last group. "T===" counts as
        // padding 2, so the '=' at index 1 is refused.
        if (!last || k < 4 - padding) return std::nullopt;
        s[k] = 0;
        continue;
      }
      s[k] = sextet(c);
      if (s[k] < 0) return std::nullopt;
    }
    const unsigned v = (unsigned(s[0]) << 18) | (unsigned(s[1]) << 12) | (unsigned(s[2]) << 6) | unsigned(s[3]);
    const std::size_t produce = last ? 3 - padding : 3;
    // Canonical only: the bits the padding leaves unused must be zero.
    if (last && padding == 1 && (v & 0xff) != 0) return std::nullopt;
    // With two padding characters only the top 8 bits carry data. "TQ==" gives 0x4D0000 and
    // passes; "TR==" gives 0x4D1000 and is refused, since it would otherwise be a second spelling
    // of the same byte.
    if (last && padding == 2 && (v & 0xffff) != 0) return std::nullopt;
    if (produce >= 1) out.data()[at++] = static_cast<std::byte>((v >> 16) & 0xff);
    if (produce >= 2) out.data()[at++] = static_cast<std::byte>((v >> 8) & 0xff);
    if (produce >= 3) out.data()[at++] = static_cast<std::byte>(v & 0xff);
  }
  return out;
}

std::string hmac_sha256_hex(std::span<const std::byte> key, std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  // A failure here lies in the computation, not in the stored data, so it throws a RuntimeError
  // instead of going through require.
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
           text.size(), mac.data(), &length) == nullptr ||
      length != 32)
    throw core::RuntimeError("The MAC could not be computed.");
  return core::lowercase_hex(std::as_bytes(std::span(mac.data(), length)));
}

bool equal_in_constant_time(std::string_view a, std::string_view b) noexcept {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes must match first.
  // The early answer depends on the lengths alone, not on the content.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string canonical_scalar(const core::json::Value& scalar) { return canonical_json(scalar); }

void SecretMembers::scalar(std::string_view name, const core::json::Value& value) {
  add(name, canonical_scalar(value));
}

void SecretMembers::secret_text(std::string_view name, std::string_view text) {
  core::json::Value scalar(std::string{text});
  std::string written = canonical_scalar(scalar);
  add(name, written);
  // Refers to the string inside scalar; fetching it by value would wipe a new copy and leave this
  // one. Both wipes come after add, which has copied the text by then.
  std::string& held = scalar.get_ref<std::string&>();
  core::wipe_bytes(held.data(), held.size());
  core::wipe_bytes(written.data(), written.size());
}

void SecretMembers::null(std::string_view name) { add(name, "null"); }

// The quotes are added by hand without escaping, because no base64 character needs an escape in
// JSON. Reserving two extra characters for them keeps the buffer from being reallocated.
void SecretMembers::base64(std::string_view name, std::span<const std::byte> bytes) {
  const security::SecureBytes encoded = encode_b64_secret(bytes);
  core::json::SecretString quoted;
  quoted.reserve(encoded.size() + 2);
  quoted.push_back('"');
  quoted.append(encoded.text());
  quoted.push_back('"');
  members_.emplace_back(std::string(name), std::move(quoted));
}

// The inner object is turned into text at once and left empty, so members added to it later do not
// appear here.
void SecretMembers::object(std::string_view name, SecretMembers&& inner) {
  members_.emplace_back(std::string(name), inner.finish());
}

core::json::SecretString SecretMembers::finish() {
  // Sorting makes the text independent of the order of the calls. Each name must be added once:
  // repeated names would both be written, and strict parsing refuses duplicates.
  std::sort(members_.begin(), members_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t size = 2;
  // Four covers two quotes, a colon and a comma, and the initial 2 the braces. For {"a":1} the sum
  // is 2 + 1 + 4 + 1 = 8, one more than needed because the first member has no comma. Reserving it
  // keeps secret text from being moved between buffers as it grows.
  for (const auto& [name, value] : members_) size += name.size() + 4 + value.size();
  core::json::SecretString out;
  out.reserve(size);
  out.push_back('{');
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (i) out.push_back(',');
    out.append(canonical_scalar(core::json::Value(members_[i].first)));
    out.push_back(':');
    out.append(members_[i].second);
  }
  out.push_back('}');
  members_.clear();
  return out;
}

// Spends the members as finish() does; a second finishing call on the same object yields just {}.
security::SecureBytes SecretMembers::finish_bytes() {
  const core::json::SecretString text = finish();
  return security::SecureBytes::copy_of(std::string_view(text.data(), text.size()));
}

// The value must already be JSON text, as it is written out unchanged.
void SecretMembers::add(std::string_view name, std::string_view value) {
  members_.emplace_back(std::string(name), core::json::SecretString(value.data(), value.size()));
}

void require_exact_members(const core::json::Value& object, std::initializer_list<std::string_view> names) {
  exact_members(object, names);
}

void require_exact_members(const core::json::SecretValue& object, std::initializer_list<std::string_view> names) {
  exact_members(object, names);
}

std::string require_text(const core::json::SecretValue& value) {
  require(value.is_string());
  const core::json::SecretString& text = value.get_ref<const core::json::SecretString&>();
  return std::string(text.data(), text.size());
}

// An empty string passes as zero bytes, so a caller that expects a certain size has to check it.
security::SecureBytes require_base64(const core::json::SecretValue& value) {
  require(value.is_string());
  const core::json::SecretString& text = value.get_ref<const core::json::SecretString&>();
  std::optional<security::SecureBytes> decoded = decode_b64(std::string_view(text.data(), text.size()));
  require(decoded.has_value());
  return std::move(*decoded);
}

std::int64_t require_integer(const core::json::SecretValue& value) {
  require(value.is_number_integer());
  // Without this bound 2^63 would not fit the signed result below. Negative numbers pass, so a
  // caller that needs a count must check the sign.
  if (value.is_number_unsigned()) require(value.get<std::uint64_t>() <= std::uint64_t(INT64_MAX));
  return value.get<std::int64_t>();
}

}  // namespace elvarin::pairing
