// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <string_view>

namespace elvarin::api {

inline constexpr std::string_view kInvalidApiOrigin = "The Elvarin service address must be a valid API origin.";
inline constexpr std::string_view kUnsafeApiOrigin = "The Elvarin service address must be a safe HTTPS API origin.";

// Turns a configured service address into the canonical origin the client
// sends to: lower-case scheme and host, an IPv6 host in brackets, ":" and the
// port when one was written, no path and no trailing "/".
//
// Refused with core::ValueError kInvalidApiOrigin: a port that is not a
// number from 0 to 65535 (an empty port included). Refused with
// kUnsafeApiOrigin: surrounding white space; a scheme other than https, or
// http to anything but localhost, 127.0.0.1 or ::1; no host; a host that is
// not a plain DNS name, IPv4 or IPv6 address; user information; a path other
// than "" or "/"; any query or fragment marker. The rule is
// core::check_service_origin, the one the configuration and device policy
// apply. Messages never repeat the input. Pure; any thread.
std::string validated_api_origin(std::string_view value);

}  // namespace elvarin::api
