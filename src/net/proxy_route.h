// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace elvarin::net {

// An HTTP CONNECT proxy a secure connection goes through.
struct ProxyRoute {
  bool secure = false;  // TLS to the proxy itself (an https:// proxy URL)
  std::string host;     // IPv6 without brackets
  std::uint16_t port = 0;
  // "Basic ..." from the user information of the proxy URL; a credential,
  // never logged.
  std::optional<std::string> authorization;
};

// Reads one environment variable; none when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> process_environment(std::string_view name);

// The proxy the standard variables name for a TLS connection to host:port:
// the first non-empty of https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY,
// unless no_proxy / NO_PROXY (else its upper-case twin) exempts the host
// ("*", a host name or address, or a domain that the host lies in; an
// entry may carry ":port"). A proxy URL without a scheme is http; its
// default port is that of its scheme. A proxy we cannot speak (SOCKS, a
// malformed URL) fails closed with TransportError kConnect rather than
// going direct behind the user's back. The value's text is never quoted.
std::optional<ProxyRoute> proxy_for_secure_host(std::string_view host, std::uint16_t port,
                                                const EnvironmentLookup& environment);

}  // namespace elvarin::net
