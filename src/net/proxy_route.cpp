// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "net/proxy_route.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "core/url.h"
#include "net_port/transport_error.h"

namespace elvarin::net {
namespace {

[[noreturn]] void unusable() { throw TransportError(TransportFailure::kConnect); }

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<std::string> first_set(const EnvironmentLookup& environment,
                                     std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    auto value = environment(name);
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> port_of(std::string_view digits) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Splits "host[:port]" or "[v6][:port]"; the port is empty when absent.
bool split_host_port(std::string_view authority, std::string_view& host, std::string_view& port) {
  port = {};
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (after.empty()) return !host.empty();
    if (after.front() != ':') return false;
    port = after.substr(1);
    return !host.empty();
  }
  const std::size_t colon = authority.rfind(':');
  // A bare IPv6 address (several colons) carries no port.
  if (colon != std::string_view::npos && authority.find(':') == colon) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  } else {
    host = authority;
  }
  return !host.empty();
}

std::string percent_decode(std::string_view text) {
  std::string out;
  if (!core::percent_decode_into(text, out, {.strict = true})) unusable();
  return out;
}

std::string basic_credentials(std::string_view userinfo) {
  const std::size_t colon = userinfo.find(':');
  const std::string user = percent_decode(userinfo.substr(0, colon));
  const std::string password =
      colon == std::string_view::npos ? std::string{} : percent_decode(userinfo.substr(colon + 1));
  const std::string plain = user + ":" + password;
  std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  encoded.resize(static_cast<std::size_t>(length));
  return "Basic " + encoded;
}

ProxyRoute parse_proxy(std::string_view text) {
  ProxyRoute route;
  const std::size_t scheme_end = text.find("://");
  if (scheme_end != std::string_view::npos) {
    const std::string scheme = lower(text.substr(0, scheme_end));
    if (scheme == "https") {
      route.secure = true;
    } else if (scheme != "http") {
      unusable();
    }
    text.remove_prefix(scheme_end + 3);
  }
  const std::size_t end = text.find('/');
  std::string_view authority = text.substr(0, end);
  if (end != std::string_view::npos && text.substr(end) != "/") unusable();
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    route.authorization = basic_credentials(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view host;
  std::string_view port;
  if (!split_host_port(authority, host, port)) unusable();
  if (std::any_of(host.begin(), host.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u >= 0x7f || c == '/' || c == '?' || c == '#';
      })) {
    unusable();
  }
  route.host = std::string(host);
  if (port.empty()) {
    route.port = route.secure ? 443 : 80;
  } else {
    const auto parsed = port_of(port);
    if (!parsed) unusable();
    route.port = *parsed;
  }
  return route;
}

bool exempt(std::string_view host, std::uint16_t port, std::string_view no_proxy) {
  const std::string target = lower(host);
  std::size_t start = 0;
  while (start <= no_proxy.size()) {
    std::size_t end = no_proxy.find_first_of(", \t", start);
    if (end == std::string_view::npos) end = no_proxy.size();
    std::string_view entry = no_proxy.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string_view entry_host;
    std::string_view entry_port;
    if (!split_host_port(entry, entry_host, entry_port)) continue;
    if (!entry_port.empty()) {
      const auto parsed = port_of(entry_port);
      if (!parsed || *parsed != port) continue;
    }
    while (!entry_host.empty() && entry_host.front() == '.') entry_host.remove_prefix(1);
    const std::string name = lower(entry_host);
    if (name.empty()) continue;
    if (target == name) return true;
    if (target.size() > name.size() && target.compare(target.size() - name.size(), name.size(), name) == 0 &&
        target[target.size() - name.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> process_environment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<ProxyRoute> proxy_for_secure_host(std::string_view host, std::uint16_t port,
                                                const EnvironmentLookup& environment) {
  const auto proxy = first_set(environment, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  if (!proxy) return std::nullopt;
  const auto no_proxy = first_set(environment, {"no_proxy", "NO_PROXY"});
  if (no_proxy && exempt(host, port, *no_proxy)) return std::nullopt;
  return parse_proxy(*proxy);
}

}  // namespace elvarin::net
