// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/api_origin.h"

#include <arpa/inet.h>

#include <algorithm>

#include "core/error.h"
#include "core/unicode.h"
#include "core/url.h"

namespace elvarin::api {
namespace {

[[noreturn]] void unsafe() { throw core::ValueError(std::string(kUnsafeApiOrigin)); }

bool plain_host(const core::UrlParts& parts) {
  if (parts.host_is_ipv6) {
    in6_addr address{};
    return inet_pton(AF_INET6, parts.host.c_str(), &address) == 1;
  }
  return std::all_of(parts.host.begin(), parts.host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
}

}  // namespace

std::string validated_api_origin(std::string_view value) {
  const auto parts = core::split_url(value);
  if (!parts || (parts->port_written && !parts->port)) {
    throw core::ValueError(std::string(kInvalidApiOrigin));
  }
  if (value.empty() || core::unicode::trim(value) != value) unsafe();
  if (parts->scheme != "https" && parts->scheme != "http") unsafe();
  if (!parts->has_authority || parts->host.empty() || !plain_host(*parts)) unsafe();
  if (parts->scheme == "http" && !core::is_loopback_host(parts->host)) unsafe();
  if (parts->has_userinfo) unsafe();
  if (!parts->path.empty() && parts->path != "/") unsafe();
  if (parts->has_query || parts->has_fragment) unsafe();

  std::string origin = parts->scheme + "://";
  origin += parts->host_is_ipv6 ? "[" + parts->host + "]" : parts->host;
  if (parts->port) origin += ":" + std::to_string(*parts->port);
  return origin;
}

}  // namespace elvarin::api
