// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/browser_sign_in/callback_query.h"

#include <algorithm>

#include "core/unicode.h"
#include "core/url.h"

namespace elvarin::api {
namespace {

std::string decode_component(std::string_view text) {
  std::string bytes;
  core::percent_decode_into(text, bytes, {.plus_as_space = true});
  if (core::unicode::is_valid_utf8(bytes)) return bytes;
  return core::unicode::encode(core::unicode::decode_lenient(bytes));
}

}  // namespace

std::optional<QueryFields> parse_query(std::string_view query, std::size_t max_fields) {
  if (query.empty()) return QueryFields{};
  const auto fields = 1 + static_cast<std::size_t>(std::count(query.begin(), query.end(), '&'));
  if (fields > max_fields) return std::nullopt;
  QueryFields out;
  while (true) {
    const auto end = query.find('&');
    const std::string_view field = query.substr(0, end);
    if (!field.empty()) {
      const auto equals = field.find('=');
      const std::string_view name = field.substr(0, equals);
      const std::string_view value = equals == std::string_view::npos ? std::string_view{} : field.substr(equals + 1);
      out.emplace_back(decode_component(name), decode_component(value));
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace elvarin::api
