// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/service_url.h"

#include "core/unicode.h"
#include "core/url.h"

namespace elvarin::window_logic {

std::optional<std::string> normalized_service_url(std::string_view text) {
  const std::string trimmed = core::unicode::trim(text);
  const auto parts = core::split_url(trimmed);
  if (!parts || parts->scheme.empty() || !parts->has_authority) return std::nullopt;
  if (parts->has_userinfo) return std::nullopt;

  std::string location = parts->host_is_ipv6 ? "[" + parts->host + "]" : parts->host;
  if (parts->port_written) location += ":" + (parts->port ? std::to_string(*parts->port) : std::string());
  if (location.empty()) return std::nullopt;

  std::string_view path = parts->path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return parts->scheme + "://" + location + std::string(path);
}

}  // namespace elvarin::window_logic
