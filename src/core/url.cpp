// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "core/unicode.h"

namespace elvarin::core {
namespace {

// Splits a URL into its parts, judges whether it is a bare service origin, and separately decodes
// percent escapes. A check runs split_url first, tests the parts one by one, and builds the
// accepted origin from those parts instead of copying the input, so letter case and port digits
// come out in one spelling. Splitting decodes nothing: an escape in a host reaches plain_host as
// written and is refused there.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool valid_scheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

// Expects lower-case input; an upper-case letter fails, which is why split_url lowers the host
// first.
bool dns_label(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; });
}

// A plain DNS name, dotted-quad IPv4 or IPv6 address; the host is already
// lower-cased. Anything a resolver or a URL library might read differently
// (escapes, blanks, empty labels, short or out-of-range numeric forms) is out.
bool plain_host(const UrlParts& parts) {
  const std::string& host = parts.host;
  // inet_pton would stop at a NUL and judge only what comes before it.
  if (host.find('\0') != std::string::npos) return false;
  // The flag says only that the host stood in brackets; whether the text inside is an address is
  // decided here.
  if (parts.host_is_ipv6) {
    in6_addr address{};
    return inet_pton(AF_INET6, host.c_str(), &address) == 1;
  }
  if (host.empty() || host.size() > 253) return false;
  std::string_view rest = host;
  std::string_view last;
  while (true) {
    const auto dot = rest.find('.');
    last = rest.substr(0, dot);
    if (!dns_label(last)) return false;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // A numeric last label makes the whole host an IPv4 address to URL
  // parsers, so it has to be a real one.
  if (std::all_of(last.begin(), last.end(), [](unsigned char c) { return std::isdigit(c); })) {
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1;
  }
  return true;
}

}  // namespace

std::optional<UrlParts> split_url(std::string_view text) {
  UrlParts parts;
  std::string_view rest = text;

  const auto colon = rest.find(':');
  const auto first_delim = rest.find_first_of("/?#");
  // A colon after the first "/", "?" or "#" belongs to a later part, so "/a:b" has no scheme.
  // "localhost:8080" does have one: scheme "localhost", path "8080".
  if (colon != std::string_view::npos && (first_delim == std::string_view::npos || colon < first_delim) &&
      valid_scheme(rest.substr(0, colon))) {
    parts.scheme = lower_ascii(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }

  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    parts.has_fragment = true;
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    parts.has_query = true;
    parts.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.substr(0, 2) == "//") {
    parts.has_authority = true;
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    parts.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));

    // The last "@" counts, so "a@b@host" has the host "host". The credentials are dropped, and
    // only the flag tells that they were there.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      parts.has_userinfo = true;
      authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    // Brackets come before the search for a port because an IPv6 address has colons of its own.
    // "[::1]:8080" gives the host "::1" and the port "8080".
    if (!authority.empty() && authority.front() == '[') {
      const auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      host = authority.substr(1, close - 1);
      parts.host_is_ipv6 = true;
      const auto after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return std::nullopt;
        parts.port_written = true;
        port = after.substr(1);
      }
    } else if (const auto c = authority.rfind(':'); c != std::string_view::npos) {
      host = authority.substr(0, c);
      parts.port_written = true;
      port = authority.substr(c + 1);
    }
    // An empty port leaves parts.port unset while port_written is true; check_service_origin reads
    // that pair as invalid.
    if (!port.empty()) {
      // The limit of five digits keeps std::stoi within int and makes it unable to throw here.
      if (port.size() > 5 ||
          !std::all_of(port.begin(), port.end(), [](unsigned char ch) { return std::isdigit(ch); })) {
        return std::nullopt;
      }
      const int value = std::stoi(std::string(port));
      if (value > 65535) return std::nullopt;
      parts.port = value;
    }
    parts.host = lower_ascii(host);
  } else {
    parts.path = std::string(rest);
  }
  return parts;
}

// Compares spellings, not addresses: the long form 0:0:0:0:0:0:0:1 does not match, nor does
// 127.0.0.2. The host must already be lower-cased and without brackets.
bool is_loopback_host(std::string_view host) noexcept {
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

ServiceOrigin check_service_origin(std::string_view text) {
  const auto parts = split_url(text);
  if (!parts || (parts->port_written && !parts->port)) return {ServiceOriginVerdict::kInvalid, {}};
  const ServiceOrigin unsafe{ServiceOriginVerdict::kUnsafe, {}};
  // trim turns invalid UTF-8 into U+FFFD, so this comparison refuses such text as well as
  // surrounding white space.
  if (text.empty() || unicode::trim(text) != text) return unsafe;
  if (parts->scheme != "https" && parts->scheme != "http") return unsafe;
  if (!parts->has_authority || !plain_host(*parts)) return unsafe;
  if (parts->scheme == "http" && !is_loopback_host(parts->host)) return unsafe;
  if (parts->has_userinfo) return unsafe;
  if (!parts->path.empty() && parts->path != "/") return unsafe;
  if (parts->has_query || parts->has_fragment) return unsafe;

  std::string origin = parts->scheme + "://";
  if (parts->host_is_ipv6) {
    origin.append(1, '[').append(parts->host).append(1, ']');
  } else {
    origin += parts->host;
  }
  if (parts->port) origin += ":" + std::to_string(*parts->port);
  return {ServiceOriginVerdict::kAccepted, std::move(origin)};
}

bool valid_server_url(std::string_view text) {
  return check_service_origin(text).verdict == ServiceOriginVerdict::kAccepted;
}

bool percent_decode_into(std::string_view text, std::string& out, PercentDecoding rules) {
  const auto hex_value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // No step appends more bytes than it reads, so after this the buffer does not move while decoded
  // bytes are added.
  out.reserve(out.size() + text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && rules.plus_as_space) {
      out.push_back(' ');
      continue;
    }
    if (c == '%') {
      const int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
      if (high >= 0 && low >= 0) {
        // "%41" gives 4 * 16 + 1 = 65, "A". The result is not read again, so "%2541" becomes
        // "%41", and "%2B" stays a plus even when plus_as_space is set.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
      if (rules.strict) return false;
    }
    // Under lenient rules only the "%" of a malformed escape is copied here; the characters after
    // it go through the loop as usual, so "%4G" comes out unchanged.
    out.push_back(c);
  }
  return true;
}

}  // namespace elvarin::core
