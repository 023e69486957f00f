// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <string_view>

#include "net_port/http_message.h"

namespace elvarin::api {

inline constexpr std::string_view kPlatformHeader = "X-Elvarin-Platform";
inline constexpr std::string_view kClientVersionHeader = "X-Elvarin-Client-Version";

// Header names compared as HTTP compares them: ASCII letters without case.
bool same_header_name(std::string_view a, std::string_view b) noexcept;
// The first value of that name, or null.
const std::string* header_value(const net::HttpHeaders& headers, std::string_view name) noexcept;
// Replaces every header of that name by one with this value.
void set_header(net::HttpHeaders& headers, std::string_view name, std::string value);

// The default headers of a client's pool: accept, platform, the build
// version `version`, and both capability headers.
net::HttpHeaders default_headers(std::string_view version);

// The headers a request goes out with: the defaults, each yielding to a
// caller's header of the same name, then the caller's own; then
// "Accept-Encoding: identity" and the sealed capability header, which
// always replace a caller's value.
net::HttpHeaders request_headers(const net::HttpHeaders& defaults, const net::HttpHeaders& caller);

}  // namespace elvarin::api
