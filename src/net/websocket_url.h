// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace elvarin::net {

// The parts of a ws/wss URL the connector needs.
struct WebSocketUrl {
  bool secure = false;  // wss
  std::string host;     // as written, IPv6 without brackets
  std::uint16_t port = 0;
  std::string target;  // path and query as written; "/" when empty

  // Value of the Host header: the host (bracketed for IPv6), with ":port"
  // unless it is the scheme's default.
  std::string host_header() const;
};

// Parses "ws://host[:port][/path][?query]" or the same with "wss"; a host in
// brackets must be an IPv6 address. User
// information, fragments, white space and control characters are refused
// with core::ValueError "Invalid WebSocket URL." (never quoting the URL).
WebSocketUrl parse_websocket_url(std::string_view url);

// "host:port" with IPv6 hosts bracketed, as a CONNECT target names it.
std::string authority_of(std::string_view host, std::uint16_t port);

}  // namespace elvarin::net
