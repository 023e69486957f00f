// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "net/websocket_url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/error.h"

namespace elvarin::net {
namespace {

[[noreturn]] void invalid() { throw core::ValueError("Invalid WebSocket URL."); }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

std::uint16_t parse_port(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) invalid();
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size() || value == 0 || value > 65535) invalid();
  return static_cast<std::uint16_t>(value);
}

bool valid_host_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
}

// The host as an authority writes it: an IPv6 address in brackets. Built
// by appending (GCC 12 misreads "[" + std::string(...) as an overlap).
std::string bracketed(std::string_view host) {
  std::string text;
  if (host.find(':') == std::string_view::npos) return text.assign(host);
  text.reserve(host.size() + 2);
  return text.append(1, '[').append(host).append(1, ']');
}

}  // namespace

std::string authority_of(std::string_view host, std::uint16_t port) {
  return bracketed(host).append(1, ':').append(std::to_string(port));
}

std::string WebSocketUrl::host_header() const {
  const std::uint16_t default_port = secure ? 443 : 80;
  if (port == default_port) return bracketed(host);
  return authority_of(host, port);
}

WebSocketUrl parse_websocket_url(std::string_view url) {
  if (std::any_of(url.begin(), url.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f || c == '#';
      })) {
    invalid();
  }
  WebSocketUrl parsed;
  if (starts_with_nocase(url, "wss://")) {
    parsed.secure = true;
    url.remove_prefix(6);
  } else if (starts_with_nocase(url, "ws://")) {
    url.remove_prefix(5);
  } else {
    invalid();
  }
  const std::size_t end = std::min(url.find('/'), url.find('?'));
  std::string_view authority = url.substr(0, end);
  const std::string_view rest = end == std::string_view::npos ? std::string_view{} : url.substr(end);
  if (authority.find('@') != std::string_view::npos) invalid();

  std::string_view host;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) invalid();
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') invalid();
      port = after.substr(1);
      if (port.empty()) invalid();
    }
    // Only an IPv6 address belongs in brackets; a name there would reach
    // the resolver under a form no other URL reader gives it.
    in6_addr address{};
    if (inet_pton(AF_INET6, std::string(host).c_str(), &address) != 1) invalid();
  } else {
    const std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) invalid();
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), valid_host_char)) invalid();
  }
  parsed.host = std::string(host);
  parsed.port = port.empty() ? (parsed.secure ? 443 : 80) : parse_port(port);
  // An empty path, with or without a query, is "/".
  if (rest.empty() || rest.front() == '?') parsed.target.push_back('/');
  parsed.target.append(rest);
  return parsed;
}

}  // namespace elvarin::net
