// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/recovery_authority.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <ostream>

#include "crypto/base64url.h"
#include "crypto/ed25519.h"
#include "crypto/recovery_blob.h"

#ifndef ELVARIN_RECOVERY_AUTHORITY_FINGERPRINT
#error "ELVARIN_RECOVERY_AUTHORITY_FINGERPRINT comes from cmake/ElvarinRecoveryAuthority.cmake"
#endif

namespace elvarin::crypto {
namespace {

using core::json::Value;

// Turns a key document into a pinned RSA key, encrypts a 32-byte root to it, and builds the signed
// capsule and request body that carry the result. The caller passes each result on:
// parse_authority yields the Authority for wrap_content_root, build_capsule takes that Authority
// with the ciphertext, and build_opt_in_body takes the capsule. check_capsule_preconditions comes
// before these and yields an agreed key id, revision and key epoch. Refused input leaves as an
// exception whose message is a short token, while a failing OpenSSL call mostly becomes
// core::RuntimeError. Shared data is constant.
constexpr std::string_view kConfiguredPin = ELVARIN_RECOVERY_AUTHORITY_FINGERPRINT;
// Static storage for RECOVERY_AUTHORITY_FINGERPRINTS, a span that owns nothing.
constexpr std::array<std::string_view, 1> kConfiguredPins = {kConfiguredPin};

// has_exactly takes the length of this list as the exact member count. Adding a name here
// therefore refuses documents that lack it, and a document with an extra member is refused until
// the name is listed.
constexpr std::array<std::string_view, 6> kDocumentMembers = {
    "alg", "jwk", "kid", "fingerprint_hex", "recipient_key_id", "fingerprint_sha256"};
constexpr std::array<std::string_view, 6> kKeyMembers = {"e", "n", "alg", "kid", "kty", "use"};
// Big-endian: 1 * 65536 + 0 * 256 + 1. The decoded "e" is compared byte for byte, so the same
// number written as 00 01 00 01 is refused.
constexpr std::array<std::byte, 3> kExponent65537 = {std::byte{0x01}, std::byte{0x00}, std::byte{0x01}};
constexpr std::array<int, 3> kModulusBits = {2048, 3072, 4096};
constexpr std::size_t kRootBytes = 32;

// Each label opens the input of one kind of hash, so equal data hashed for two purposes gives
// different digests. Changing a label changes the digests made with it, and for the last two also
// what the consent signature covers.
constexpr std::string_view kArchiveScopeLabel = "elvarin/custody-archive-scope/v1";
constexpr std::string_view kContextLabel = "elvarin/custody-context/v1";
constexpr std::string_view kConsentLabel = "elvarin/custody-consent/v1";

// These deleters free OpenSSL objects on each path that throws. This one also serves the
// shared_ptr inside Authority, which takes the key over at the end of parse_authority.
struct KeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct KeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const noexcept { EVP_PKEY_CTX_free(context); }
};
struct NumberFree {
  void operator()(BIGNUM* number) const noexcept { BN_free(number); }
};
struct ParamBuilderFree {
  void operator()(OSSL_PARAM_BLD* builder) const noexcept { OSSL_PARAM_BLD_free(builder); }
};
struct ParamsFree {
  void operator()(OSSL_PARAM* params) const noexcept { OSSL_PARAM_free(params); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, KeyContextFree>;
using Number = std::unique_ptr<BIGNUM, NumberFree>;

[[noreturn]] void untrusted(AuthorityRefusal reason) { throw UntrustedRecoveryAuthorityError(reason); }

const unsigned char* bytes_of(std::span<const std::byte> bytes) noexcept {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

std::span<const std::byte> bytes_of(std::string_view text) noexcept {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// Hashes the parts as one stream, without a joined copy. Part boundaries leave no trace: "ab", "c"
// and "a", "bc" give the same digest, so a caller that needs a boundary must add a separator. Once
// a step fails, ok stays false and the remaining OpenSSL calls are skipped.
std::array<std::byte, 32> sha256(std::initializer_list<std::span<const std::byte>> parts) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::array<std::byte, 32> digest{};
  unsigned int length = 0;
  bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
  for (const auto part : parts) ok = ok && EVP_DigestUpdate(context.get(), part.data(), part.size()) == 1;
  ok = ok && EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) == 1;
  if (!ok || length != digest.size()) throw core::RuntimeError("SHA-256 is unavailable.");
  return digest;
}

// label, one zero byte, then the data.
std::array<std::byte, 32> labelled_sha256(std::string_view label, std::string_view data) {
  constexpr std::array<std::byte, 1> kZero = {std::byte{0}};
  // The labels hold no zero byte, so this one marks where the label ends. Without it, a label
  // ending in "v1" with data "0x" would hash like one ending in "v10" with data "x".
  return sha256({bytes_of(label), kZero, bytes_of(data)});
}

// High nibble first, as digest_bytes reads it back: 0x2f becomes "2f".
std::string lower_hex(std::span<const std::byte> bytes) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::byte b : bytes) {
    hex.push_back(kHex[std::to_integer<unsigned>(b) >> 4]);
    hex.push_back(kHex[std::to_integer<unsigned>(b) & 0x0f]);
  }
  return hex;
}

// Uppercase digits are refused: digest_bytes cannot read them, and the blob digest comparison
// works on the text itself.
bool is_hex_digest(std::string_view text) noexcept {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The 32 digest bytes of a validated hex digest.
std::array<std::byte, 32> digest_bytes(std::string_view hex) {
  // Needs text that passed is_hex_digest. 'f' gives 102 - 97 + 10 = 15, but 'A' would give 65 - 97
  // + 10 = -22. The pair "2f" becomes 2 << 4 | 15 = 47.
  const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::array<std::byte, 32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::byte>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return out;
}

// The length test must come first, because CRYPTO_memcmp reads a.size() bytes from both sides.
// Timing can thus show a difference in length, but not the position of a differing character.
bool equal_constant_time(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool is_ascii_letter_or_digit(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A letter or digit, then up to 127 of letters, digits, ".", "_", ":", "-".
bool is_identifier(std::string_view text) noexcept {
  // The test for empty text stands first because front() needs a character; it also makes begin()
  // + 1 below a valid start.
  if (text.empty() || text.size() > 128 || !is_ascii_letter_or_digit(text.front())) return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) {
    return is_ascii_letter_or_digit(c) || c == '.' || c == '_' || c == ':' || c == '-';
  });
}

// Null stands for an absent, non-string or malformed member alike. The pointer leads into object,
// so it is good only while object lives unchanged.
const Value* identifier_member(const Value& object, std::string_view name) {
  const auto found = object.find(std::string(name));
  if (found == object.end() || !found->is_string() || !is_identifier(found->get_ref<const std::string&>())) {
    return nullptr;
  }
  return &*found;
}

// 2026-01-02T03:04:05Z: the shape only.
bool is_time_stamp(std::string_view text) noexcept {
  // 'd' stands for one digit and any other character for itself, so exactly 20 characters are
  // needed. Ranges are not looked at: month 13 has the right shape.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != kShape[i]) return false;
  }
  return true;
}

// The names in a list are distinct, so an equal count with each name present leaves no room for an
// unknown member. A value that is no object gives false.
template <std::size_t N>
bool has_exactly(const Value& object, const std::array<std::string_view, N>& members) {
  return object.is_object() && object.size() == N &&
         std::all_of(members.begin(), members.end(),
                     [&](std::string_view name) { return object.contains(std::string(name)); });
}

// An absent or non-string member counts as unequal, so callers need no presence test of their own.
bool text_equals(const Value& object, std::string_view name, std::string_view expected) {
  const auto found = object.find(std::string(name));
  return found != object.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

// Non-empty strict base64url decoding to non-empty bytes.
std::optional<security::SecureBytes> strict_bytes(const Value& object, std::string_view name) {
  // at() expects the member to exist; parse_authority runs has_exactly before it calls this.
  const Value& value = object.at(std::string(name));
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
  std::optional<security::SecureBytes> decoded = decode_base64url(value.get_ref<const std::string&>());
  if (!decoded || decoded->empty()) return std::nullopt;
  return decoded;
}

// Builds an OpenSSL key from two big-endian numbers. The modulus must already have passed the size
// checks in parse_authority, which also keep its length well within int.
Key rsa_public_key(std::span<const std::byte> modulus, std::span<const std::byte> exponent) {
  const Number n(BN_bin2bn(bytes_of(modulus), static_cast<int>(modulus.size()), nullptr));
  const Number e(BN_bin2bn(bytes_of(exponent), static_cast<int>(exponent.size()), nullptr));
  const std::unique_ptr<OSSL_PARAM_BLD, ParamBuilderFree> builder(OSSL_PARAM_BLD_new());
  if (!n || !e || !builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    throw core::RuntimeError("RSA is unavailable.");
  }
  const std::unique_ptr<OSSL_PARAM, ParamsFree> params(OSSL_PARAM_BLD_to_param(builder.get()));
  const KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1)
    throw core::RuntimeError("RSA is unavailable.");
  EVP_PKEY* raw = nullptr;
  // From this call on, a failure is put down to the numbers and refused as key_size, whereas the
  // setup above reports RSA itself as unavailable.
  if (EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    untrusted(AuthorityRefusal::key_size);
  }
  // Takes ownership before the check below, so a key that fails it is freed when untrusted throws.
  Key key(raw);
  const KeyContext check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) untrusted(AuthorityRefusal::key_size);
  return key;
}

std::vector<std::byte> spki_der(const EVP_PKEY* key) {
  // The first call, with a null output, just measures. The second writes and moves its pointer
  // past the end, which is why it gets cursor, a separate variable.
  const int length = i2d_PUBKEY(key, nullptr);
  if (length <= 0) throw core::RuntimeError("RSA is unavailable.");
  std::vector<std::byte> der(static_cast<std::size_t>(length));
  unsigned char* cursor = reinterpret_cast<unsigned char*>(der.data());
  if (i2d_PUBKEY(key, &cursor) != length) throw core::RuntimeError("RSA is unavailable.");
  return der;
}

bool allowed_length(std::size_t length) noexcept {
  return std::find(ALLOWED_CIPHERTEXT_LENGTHS.begin(), ALLOWED_CIPHERTEXT_LENGTHS.end(), length) !=
         ALLOWED_CIPHERTEXT_LENGTHS.end();
}

EVP_PKEY* key_of(const std::shared_ptr<const evp_pkey_st>& key) noexcept {
  // OpenSSL takes a mutable pointer for reference counting only.
  return const_cast<EVP_PKEY*>(key.get());
}

std::string scope_digest() { return encode_base64url(labelled_sha256(kArchiveScopeLabel, kArchiveScope)); }

// The capsule, its context and its consent are all hashed in this form.
std::string canonical(const Value& value) { return core::json::dump(value, core::json::canonical()); }

void require(bool ok, std::string_view message) {
  if (!ok) throw core::ValueError(std::string(message));
}

[[noreturn]] void unmet(CapsulePreconditionRefusal reason) { throw CapsulePreconditionError(reason); }

// A JSON integer (never a boolean or a float) that fits 64 signed bits.
std::optional<std::int64_t> json_integer(const Value& object, std::string_view name) {
  const auto found = object.find(std::string(name));
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  // JSON integers above 2^63 - 1 are held as unsigned. Without this test 9223372036854775808 could
  // come out of the conversion below as a negative number.
  if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return found->get<std::int64_t>();
}

}  // namespace

// An empty configured value gives an empty list, not a list holding one empty pin. The pin loop in
// parse_authority then runs zero times and pinned_match stays false.
const std::span<const std::string_view> RECOVERY_AUTHORITY_FINGERPRINTS =
    kConfiguredPin.empty() ? std::span<const std::string_view>() : std::span<const std::string_view>(kConfiguredPins);

// Set by a function call during static initialisation, so code in another source file that runs in
// that phase may still find it empty. An exception from scope_digest at that point would end the
// program.
const std::string ARCHIVE_SCOPE_DIGEST = scope_digest();

// These tokens become the exception messages, so changing one changes what callers see. The switch
// has no default, which lets a compiler warn about an enumerator without a case; the last return
// serves values outside the enum.
std::string_view to_token(AuthorityRefusal reason) noexcept {
  switch (reason) {
    case AuthorityRefusal::alg:
      return "alg";
    case AuthorityRefusal::kty:
      return "kty";
    case AuthorityRefusal::identifier:
      return "identifier";
    case AuthorityRefusal::key_size:
      return "key_size";
    case AuthorityRefusal::exponent:
      return "exponent";
    case AuthorityRefusal::fingerprint:
      return "fingerprint";
  }
  return "fingerprint";
}

// Same pattern as above, with no_local_custody as the answer for a value outside the enum.
std::string_view to_token(CapsulePreconditionRefusal reason) noexcept {
  switch (reason) {
    case CapsulePreconditionRefusal::no_local_custody:
      return "no_local_custody";
    case CapsulePreconditionRefusal::key_mismatch:
      return "key_mismatch";
    case CapsulePreconditionRefusal::revision_mismatch:
      return "revision_mismatch";
    case CapsulePreconditionRefusal::blob_digest_mismatch:
      return "blob_digest_mismatch";
    case CapsulePreconditionRefusal::missing_key_epoch:
      return "missing_key_epoch";
  }
  return "no_local_custody";
}

// The base class is built before reason_, so the message has to come from the parameter and not
// from the member.
UntrustedRecoveryAuthorityError::UntrustedRecoveryAuthorityError(AuthorityRefusal reason)
    : core::ValueError(std::string(to_token(reason))), reason_(reason) {}

CapsulePreconditionError::CapsulePreconditionError(CapsulePreconditionRefusal reason)
    : core::ValueError(std::string(to_token(reason))), reason_(reason) {}

std::ostream& operator<<(std::ostream& out, const Authority&) { return out << "Authority(redacted)"; }

Authority parse_authority(const Value& document) { return parse_authority(document, RECOVERY_AUTHORITY_FINGERPRINTS); }

// The order of the checks decides which reason a document with several faults gets: a wrong "alg"
// together with a short modulus is reported as alg. The key is rebuilt and pinned first, and the
// identifiers are judged after that.
Authority parse_authority(const Value& document, std::span<const std::string_view> pinned) {
  if (!document.is_object() || !text_equals(document, "alg", kAuthorityAlgorithm)) untrusted(AuthorityRefusal::alg);
  const auto jwk_member = document.find("jwk");
  if (jwk_member == document.end() || !jwk_member->is_object() || !text_equals(*jwk_member, "kty", "RSA")) {
    untrusted(AuthorityRefusal::kty);
  }
  const Value& jwk = *jwk_member;
  if (!text_equals(jwk, "alg", kAuthorityAlgorithm) || !text_equals(jwk, "use", "enc"))
    untrusted(AuthorityRefusal::alg);
  // Comes after the alg, kty and use tests, so a document without "alg" is refused as alg and not
  // as identifier. It must stay ahead of the at() lookups below, which count on the members being
  // there.
  if (!has_exactly(document, kDocumentMembers) || !has_exactly(jwk, kKeyMembers)) {
    untrusted(AuthorityRefusal::identifier);
  }

  const std::optional<security::SecureBytes> modulus = strict_bytes(jwk, "n");
  // strict_bytes never returns an empty buffer, so front() is valid. Refusing a leading zero
  // leaves one accepted encoding for each modulus and makes its byte count the length of the
  // ciphertext.
  if (!modulus || modulus->bytes().front() == std::byte{0}) untrusted(AuthorityRefusal::key_size);
  const std::optional<security::SecureBytes> exponent = strict_bytes(jwk, "e");
  if (!exponent || !std::ranges::equal(exponent->bytes(), kExponent65537)) untrusted(AuthorityRefusal::exponent);
  // Counts significant bits: 256 bytes starting with 0xC5 give 2048 - 0 = 2048, while a first byte
  // of 0x7F gives 2048 - 1 = 2047, which is refused.
  const int bits = static_cast<int>(modulus->size() * 8) -
                   (std::countl_zero(std::to_integer<unsigned char>(modulus->bytes().front())));
  if (std::find(kModulusBits.begin(), kModulusBits.end(), bits) == kModulusBits.end()) {
    untrusted(AuthorityRefusal::key_size);
  }
  Key key = rsa_public_key(modulus->bytes(), exponent->bytes());

  // The published identities count only once the rebuilt key is pinned.
  std::vector<std::byte> der = spki_der(key.get());
  // Taken over the DER form of the rebuilt key, so the fingerprints the document states about
  // itself play no part in it.
  const std::array<std::byte, 32> digest = sha256({der});
  const std::string fingerprint = encode_base64url(digest);
  bool pinned_match = false;
  // Uses |= without an early exit, so each pin is compared and the time taken does not show which
  // one matched.
  for (const std::string_view pin : pinned) pinned_match |= equal_constant_time(fingerprint, pin);
  const Value& published_b64 = document.at("fingerprint_sha256");
  const Value& published_hex = document.at("fingerprint_hex");
  // Both published forms must describe the same digest, one as base64url and one as lowercase hex.
  // The is_string tests come first because get_ref needs a string.
  const bool published_match = published_b64.is_string() && published_hex.is_string() &&
                               equal_constant_time(fingerprint, published_b64.get_ref<const std::string&>()) &&
                               equal_constant_time(lower_hex(digest), published_hex.get_ref<const std::string&>());
  if (!pinned_match || !published_match) untrusted(AuthorityRefusal::fingerprint);

  const Value* kid = identifier_member(document, "kid");
  const Value* recipient = identifier_member(document, "recipient_key_id");
  // The outer kid has passed is_identifier, so equality is enough for the copy inside the jwk.
  if (kid == nullptr || recipient == nullptr || !text_equals(jwk, "kid", kid->get_ref<const std::string&>())) {
    untrusted(AuthorityRefusal::identifier);
  }
  // The accepted bit sizes give 2048 / 8 = 256, 3072 / 8 = 384 and 4096 / 8 = 512 bytes. A size
  // added to kModulusBits but not to ALLOWED_CIPHERTEXT_LENGTHS is stopped here.
  if (!allowed_length(modulus->size())) untrusted(AuthorityRefusal::key_size);

  Authority authority;
  authority.kid_ = kid->get<std::string>();
  authority.recipient_key_id_ = recipient->get<std::string>();
  authority.public_key_der_ = std::move(der);
  authority.fingerprint_ = fingerprint;
  authority.ciphertext_length_ = modulus->size();
  // If the shared_ptr cannot allocate its control block, its constructor runs the deleter, so the
  // released key does not leak. Copies of the Authority then share this one key.
  authority.key_ = std::shared_ptr<const evp_pkey_st>(key.release(), KeyFree{});
  return authority;
}

// OAEP padding is random, so two calls with the same root give different ciphertexts. The capsule
// signs a digest of the ciphertext, so the bytes passed to build_capsule must be the ones meant to
// be delivered.
std::vector<std::byte> wrap_content_root(std::span<const std::byte> content_root, const Authority& authority) {
  require(content_root.size() == kRootBytes, "invalid_key_length");
  EVP_PKEY* key = key_of(authority.key_);
  // A default-constructed Authority has no key and length 0 and ends here as "key_size". The null
  // test must precede EVP_PKEY_get_size.
  require(key != nullptr && allowed_length(authority.ciphertext_length_) &&
              EVP_PKEY_get_size(key) == static_cast<int>(authority.ciphertext_length_),
          "key_size");
  const KeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  std::vector<std::byte> ciphertext(authority.ciphertext_length_);
  // Goes into the encrypt call as the room available and comes back as the bytes written, which
  // are checked again at the end.
  std::size_t length = ciphertext.size();
  // OAEP padding is chosen before the two digests because they are options of that padding. Both
  // are set by name, since the recipient must decrypt with the same pair. With SHA-256 a 256-byte
  // key takes up to 256 - 2 * 32 - 2 = 190 bytes, so the 32-byte root fits in each allowed size.
  if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(ciphertext.data()), &length,
                       bytes_of(content_root), content_root.size()) != 1) {
    throw core::RuntimeError("RSA-OAEP encryption failed.");
  }
  require(length == authority.ciphertext_length_, "key_size");
  return ciphertext;
}

std::string format_created_at(double unix_seconds) {
  // Years 1 to 9999.
  constexpr double kFirst = -62135596800.0;
  constexpr double kLast = 253402300799.0;
  // Must precede the cast to an integer, which is undefined for NaN and infinity. The range test
  // below then keeps the year to four digits.
  require(std::isfinite(unix_seconds), "invalid_timestamp");
  // Rounds down, not towards zero: -0.5 becomes -1 and so 1969-12-31T23:59:59Z.
  const double whole = std::floor(unix_seconds);
  require(whole >= kFirst && whole <= kLast, "invalid_timestamp");
  const std::chrono::sys_seconds instant{std::chrono::seconds(static_cast<std::int64_t>(whole))};
  // Splits the count into a day and the rest. For 90061.9 the whole part is 90061, the day is 1
  // and 3661 seconds remain, giving 1970-01-02T01:01:01Z.
  const auto day = std::chrono::floor<std::chrono::days>(instant);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{instant - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// Checks all arguments before building anything. content_root is used for its length alone and
// never enters the capsule; that ciphertext wraps this very root is for the caller to ensure,
// since it cannot be verified here.
Value build_capsule(const CapsuleArguments& arguments) {
  const Authority& authority = arguments.authority;
  require(arguments.content_root.size() == kRootBytes && arguments.uak_seed.size() == kEd25519SeedBytes,
          "invalid_key_length");
  require(allowed_length(authority.ciphertext_length()) && authority.key_ &&
              EVP_PKEY_get_size(key_of(authority.key_)) == static_cast<int>(authority.ciphertext_length()) &&
              arguments.ciphertext.size() == authority.ciphertext_length(),
          "key_size");
  // The context carries the next generation: one that cannot be counted on is refused, never wrapped.
  require(arguments.expected_generation >= 0 &&
              arguments.expected_generation < std::numeric_limits<std::int64_t>::max() &&
              arguments.recovery_revision >= 1 && arguments.key_epoch >= 1,
          "invalid_integer");
  require(is_identifier(arguments.account_id) && is_identifier(arguments.account_key_id) &&
              is_identifier(arguments.created_by_device_id) && is_identifier(authority.kid()) &&
              is_identifier(authority.recipient_key_id()),
          "invalid_identifier");
  require(is_time_stamp(arguments.created_at), "invalid_timestamp");
  // digest_bytes below reads 64 characters without checking them, so this test has to pass first.
  require(is_hex_digest(arguments.blob_digest), "invalid_blob_digest");

  Value context = Value::object();
  context["account_id"] = std::string(arguments.account_id);
  context["account_key_id"] = std::string(arguments.account_key_id);
  context["custodian_class"] = "elvarin_operator";
  context["custodian_id"] = "operator";
  // With an expected generation of 4 this is 5. The upper bound checked above keeps the addition
  // from overflowing.
  context["generation"] = arguments.expected_generation + 1;
  context["expected_generation"] = arguments.expected_generation;
  context["recovery_revision"] = arguments.recovery_revision;
  // Encodes the 32 raw digest bytes, not the 64 hex characters. build_opt_in_body converts the
  // same way, so equal input gives equal text in both places.
  context["recovery_blob_digest"] = encode_base64url(digest_bytes(arguments.blob_digest));
  context["key_epoch"] = arguments.key_epoch;
  context["archive_scope"] = kArchiveScope;
  context["archive_scope_digest"] = ARCHIVE_SCOPE_DIGEST;
  context["disclosure_version"] = DISCLOSURE_VERSION;
  context["organization"] = nullptr;
  context["authorized_case"] = nullptr;
  context["created_at"] = std::string(arguments.created_at);
  context["created_by_device_id"] = std::string(arguments.created_by_device_id);

  Value capsule = Value::object();
  capsule["v"] = 1;
  capsule["suite"] = kAuthorityAlgorithm;
  capsule["root_kind"] = "content_root_uk_v1";
  capsule["recipient_key_id"] = authority.recipient_key_id();
  capsule["kid"] = authority.kid();
  capsule["ciphertext_length"] = authority.ciphertext_length();
  capsule["context"] = std::move(context);
  capsule["authorization"] = Value{{"kind", "member_consent"}};

  // Hashed while the capsule has no ciphertext or context_digest and its authorization holds just
  // "kind". Whoever recomputes the digest must restore that state first. A member added above this
  // line becomes part of the digest; one added below does not.
  const std::string context_digest = encode_base64url(labelled_sha256(kContextLabel, canonical(capsule)));
  Value descriptor = Value::object();
  descriptor["v"] = 1;
  descriptor["context_digest"] = context_digest;
  // The signature covers the descriptor alone. Its two digests tie the consent to this context and
  // this ciphertext, so neither can be exchanged without the signature failing to match.
  descriptor["ciphertext_digest"] = encode_base64url(sha256({arguments.ciphertext}));
  const std::array<std::byte, 32> signing_digest = labelled_sha256(kConsentLabel, canonical(descriptor));
  // The Ed25519 message is the 32-byte labelled digest, not the JSON text, so a verifier has to
  // repeat the canonical form and the label exactly.
  const Ed25519Signature signature = ed25519_sign(arguments.uak_seed, signing_digest);

  capsule["ciphertext"] = encode_base64url(arguments.ciphertext);
  capsule["context_digest"] = context_digest;
  Value authorization = Value::object();
  authorization["kind"] = "member_consent";
  // Moving the descriptor is fine at this point because signing_digest has already been taken from
  // it.
  authorization["consent_descriptor"] = std::move(descriptor);
  authorization["consent_sig"] = encode_base64url(signature);
  capsule["authorization"] = std::move(authorization);
  return capsule;
}

// The arguments are not compared with the capsule, so the caller must pass the values it was built
// from. expected_generation is the current generation, the number before the increment in the
// capsule's context.
Value build_opt_in_body(const Value& capsule, const OptInArguments& arguments) {
  require(arguments.expected_generation >= 0 && arguments.recovery_revision >= 1, "invalid_integer");
  require(is_hex_digest(arguments.blob_digest), "invalid_blob_digest");
  Value body = Value::object();
  body["expected_generation"] = arguments.expected_generation;
  body["recovery_revision"] = arguments.recovery_revision;
  body["recovery_blob_digest"] = encode_base64url(digest_bytes(arguments.blob_digest));
  body["consent_version"] = DISCLOSURE_VERSION;
  body["recipients"] = Value::array({capsule});
  return body;
}

CapsulePreconditions check_capsule_preconditions(const CapsulePreconditionArguments& arguments) {
  // Later steps lean on this test: captured_revision is dereferenced below, and a captured digest
  // of 64 characters can never equal an empty one.
  if (arguments.local_key_id.empty() || !arguments.captured_revision ||
      !is_hex_digest(arguments.captured_blob_digest)) {
    unmet(CapsulePreconditionRefusal::no_local_custody);
  }
  const Value& record = arguments.server_record;
  if (!record.is_object() || !text_equals(record, "key_id", arguments.local_key_id)) {
    unmet(CapsulePreconditionRefusal::key_mismatch);
  }
  const std::optional<std::int64_t> revision = json_integer(record, "recovery_revision");
  // Agreement alone is not enough: 0 on both sides is refused too, in line with the minimum of 1
  // in build_capsule.
  if (!revision || *revision != *arguments.captured_revision || *revision < 1) {
    unmet(CapsulePreconditionRefusal::revision_mismatch);
  }
  const auto wrapped = record.find("wrapped_private_key");
  // Stays empty when the wrapped key is absent, is no object or cannot be digested. The comparison
  // below then fails on length and reports blob_digest_mismatch, so these cases need no reason of
  // their own.
  std::string digest;
  if (wrapped != record.end() && wrapped->is_object()) {
    try {
      digest = recovery_blob_digest(*wrapped);
    } catch (const core::Error&) {
      // An unreadable blob has no digest, so it cannot match.
    }
  }
  if (!equal_constant_time(digest, arguments.captured_blob_digest)) {
    unmet(CapsulePreconditionRefusal::blob_digest_mismatch);
  }
  // The epoch comes from the server record alone, with no local value to compare it with, so it is
  // read after the key id, revision and digest have agreed.
  const std::optional<std::int64_t> epoch = json_integer(record, "key_epoch");
  if (!epoch || *epoch < 1) unmet(CapsulePreconditionRefusal::missing_key_epoch);
  // Copies the key id, because local_key_id is a view that may not outlive the call.
  return CapsulePreconditions{std::string(arguments.local_key_id), *revision, *epoch};
}

}  // namespace elvarin::crypto
