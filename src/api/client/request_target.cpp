// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/client/request_target.h"

#include <variant>

#include "api/request_helpers.h"
#include "core/error.h"

namespace elvarin::api {
namespace {

bool clean(std::string_view text) noexcept {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F || c == '\\') return false;
  }
  return true;
}

}  // namespace

void require_relative_path(std::string_view path) {
  const bool single_slash =
      path.size() >= 1 && path[0] == '/' && (path.size() == 1 || (path[1] != '/' && path[1] != '\\'));
  if (!single_slash || !clean(path)) throw core::ValueError(std::string(kInvalidRequestPath));
}

std::string request_url(std::string_view origin, std::string_view path,
                        const std::optional<sealing::RequestParams>& params) {
  std::string url;
  url.reserve(origin.size() + path.size() + 64);
  url.append(origin).append(path);
  if (!params) return url;
  std::string query;
  if (const auto* pairs = std::get_if<sealing::QueryPairs>(&*params)) {
    for (const auto& [name, value] : *pairs) {
      if (!query.empty()) query.push_back('&');
      append_percent_encoded(query, name);
      query.push_back('=');
      append_percent_encoded(query, value);
    }
  } else {
    query = std::get<std::string>(*params);
    if (!clean(query)) throw core::ValueError(std::string(kInvalidRequestQuery));
    if (!query.empty() && query.front() == '?') query.erase(0, 1);
  }
  if (query.empty()) return url;
  url.push_back(path.find('?') == std::string_view::npos ? '?' : '&');
  url.append(query);
  return url;
}

}  // namespace elvarin::api
