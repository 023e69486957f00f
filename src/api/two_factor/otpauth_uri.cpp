// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/two_factor/otpauth_uri.h"

#include <openssl/crypto.h>

#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "core/url.h"
#include "security/zero_buffer.h"

namespace elvarin::api {
namespace {

// The decoded query of a setup address. Values include the secret, so every
// buffer is wiped when the fields go.
class QueryFields {
 public:
  QueryFields() = default;
  QueryFields(const QueryFields&) = delete;
  QueryFields& operator=(const QueryFields&) = delete;
  ~QueryFields() {
    for (auto& [name, value] : fields_) {
      security::zero_buffer(name);
      security::zero_buffer(value);
    }
  }

  // A new empty field, decoded into in place: moving a short string would
  // leave its bytes behind in the source.
  std::pair<std::string, std::string>& add() { return fields_.emplace_back(); }

  // The value of a name that occurs at most once; nullopt when absent.
  // `duplicate` is set when it occurs more than once.
  const std::string* single(std::string_view name, bool& duplicate) const {
    const std::string* found = nullptr;
    for (const auto& [key, value] : fields_) {
      if (key != name) continue;
      if (found != nullptr) duplicate = true;
      found = &value;
    }
    return found;
  }

 private:
  // A deque never relocates its elements, so no copy is left unwiped.
  std::deque<std::pair<std::string, std::string>> fields_;
};

// Form decoding with strict escapes: "%" must start two hex digits.
bool percent_decode(std::string_view text, std::string& out) {
  return core::percent_decode_into(text, out, {.plus_as_space = true, .strict = true});
}

bool parse_query(std::string_view query, QueryFields& fields) {
  if (query.empty()) return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view field = query.substr(start, end - start);
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos || equals == 0) return false;
    auto& [name, value] = fields.add();
    if (!percent_decode(field.substr(0, equals), name) || !percent_decode(field.substr(equals + 1), value)) {
      return false;
    }
    if (end == query.size()) return true;
    start = end + 1;
  }
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

bool secrets_equal(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

bool optional_value_is(const QueryFields& fields, std::string_view name, std::string_view expected) {
  bool duplicate = false;
  const std::string* value = fields.single(name, duplicate);
  return !duplicate && (value == nullptr || *value == expected);
}

bool check(std::string_view uri, std::string_view secret) {
  if (uri.find('#') != std::string_view::npos) return false;

  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || !equals_ascii_nocase(uri.substr(0, colon), "otpauth")) return false;
  std::string_view rest = uri.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);

  const std::size_t authority_end = std::min(rest.find_first_of("/?"), rest.size());
  if (rest.substr(0, authority_end) != "totp") return false;
  rest.remove_prefix(authority_end);

  const std::size_t query_start = std::min(rest.find('?'), rest.size());
  std::string_view label = rest.substr(0, query_start);
  while (!label.empty() && label.front() == '/') label.remove_prefix(1);
  while (!label.empty() && label.back() == '/') label.remove_suffix(1);
  if (label.empty()) return false;

  const std::string_view query = query_start < rest.size() ? rest.substr(query_start + 1) : std::string_view{};
  QueryFields fields;
  if (!parse_query(query, fields)) return false;

  bool duplicate = false;
  const std::string* given = fields.single("secret", duplicate);
  if (given == nullptr || duplicate || !secrets_equal(*given, secret)) return false;
  if (!optional_value_is(fields, "digits", "6") || !optional_value_is(fields, "period", "30") ||
      !optional_value_is(fields, "algorithm", "SHA1")) {
    return false;
  }
  return is_padded_base32(secret);
}

}  // namespace

bool is_padded_base32(std::string_view text) noexcept {
  if (text.empty() || text.size() % 8 != 0) return false;
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // Only these paddings end a whole number of bytes.
  if (padding != 0 && padding != 1 && padding != 3 && padding != 4 && padding != 6) return false;
  const std::string_view symbols = text.substr(0, text.size() - padding);
  for (const char c : symbols) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '2' && c <= '7';
    if (!letter && !digit) return false;
  }
  return symbols.size() * 5 / 8 >= 1;
}

bool otpauth_uri_matches(std::string_view uri, std::string_view secret) noexcept {
  try {
    return check(uri, secret);
  } catch (...) {
    // Only an allocation can fail here; a setup address we cannot read is no match.
    return false;
  }
}

}  // namespace elvarin::api
