// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace elvarin::core {

// The parts of an absolute URL, split the way the service-address rules read
// them. Nothing is decoded; the host is lower-cased with IPv6 brackets removed.
struct UrlParts {
  std::string scheme;          // lower-cased; empty when there is none
  bool has_authority = false;  // "//" followed the scheme
  bool has_userinfo = false;   // an "@" in the authority, even with empty names
  std::string host;            // lower-cased, without brackets
  bool host_is_ipv6 = false;
  std::optional<int> port;    // written port, when one was written
  bool port_written = false;  // a ":" after the host, even with no digits
  std::string path;
  bool has_query = false;  // a "?" was present, even with nothing after it
  std::string query;
  bool has_fragment = false;
  std::string fragment;
};

// Splits text into URL parts; nullopt when the authority cannot be read
// (a port that is not a number from 0 to 65535, an unclosed IPv6 bracket).
std::optional<UrlParts> split_url(std::string_view text);

// True for the three loopback host names plain HTTP may reach.
bool is_loopback_host(std::string_view lowercase_host) noexcept;

// How a service address reads under the one rule shared by the
// configuration, the device policy and the client.
enum class ServiceOriginVerdict {
  kAccepted,
  kInvalid,  // the authority cannot be read: a port that is not a number from 0 to 65535 (empty included)
  kUnsafe,   // readable, but not a safe origin
};

struct ServiceOrigin {
  ServiceOriginVerdict verdict = ServiceOriginVerdict::kUnsafe;
  // When accepted: lower-case scheme and host, an IPv6 host in brackets,
  // ":" and the port when one was written, no path and no trailing "/".
  std::string origin;
};

// The service-address rule: an https origin (plain http only for localhost,
// 127.0.0.1 or ::1) whose host is a DNS name (labels of 1 to 63 letters,
// digits, "-" or "_", not starting or ending with "-", at most 253
// characters), a dotted-quad IPv4 address or a bracketed IPv6 address; no
// credentials, an empty or "/" path, no query or fragment marker, and no
// surrounding white space. A host whose last label is all digits must be
// a dotted quad.
ServiceOrigin check_service_origin(std::string_view text);

// True when check_service_origin accepts the text.
bool valid_server_url(std::string_view text);

// How percent_decode_into reads its text.
struct PercentDecoding {
  bool plus_as_space = false;  // form encoding: "+" is a blank
  bool strict = false;         // a "%" not followed by two hex digits fails; else it stays as written
};

// Appends the decoded bytes of `text` to `out` (in place, so a caller holding
// a secret can wipe the one buffer it lives in). False only for a malformed
// escape under strict rules; `out` then holds what was decoded before it.
// The bytes are not checked for UTF-8.
bool percent_decode_into(std::string_view text, std::string& out, PercentDecoding rules = {});

}  // namespace elvarin::core
