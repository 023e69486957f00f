// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elvarin::net {

class RequestObserver;

struct HttpHeader {
  std::string name;
  std::string value;
};

// Headers in the order they are sent or were received; names keep their
// letter case, lookups ignore it.
using HttpHeaders = std::vector<HttpHeader>;

// The first header of that name (compared case-insensitively), or null.
const HttpHeader* find_header(const HttpHeaders& headers, std::string_view name) noexcept;
// Every value of that name, in order.
std::vector<std::string_view> header_values(const HttpHeaders& headers, std::string_view name);

// Time bounds of one request.
struct HttpTimeouts {
  // Opening the connection, TLS handshake included.
  std::chrono::milliseconds connect{std::chrono::seconds{120}};
  // Longest time without a byte moving in either direction, counted from
  // the start of the exchange (a stalled answer, a peer that stops
  // reading). Checked about once a second by the network transport.
  std::chrono::milliseconds idle{std::chrono::seconds{120}};
  // Bound on the whole exchange; zero means none.
  std::chrono::milliseconds total{0};
};

// One request. Nothing here is owned across the send except what the
// caller keeps alive: body and observer must outlive HttpTransport::send.
struct HttpRequest {
  std::string method;  // "GET", "POST", ... sent as given
  std::string url;     // absolute: scheme, authority, path and query
  HttpHeaders headers;
  std::string_view body;
  HttpTimeouts timeouts;
  RequestObserver* observer = nullptr;  // optional, not owned
};

// Status line and headers of the final answer (interim 1xx answers are
// never reported).
struct ResponseHead {
  int status = 0;
  HttpHeaders headers;
};

}  // namespace elvarin::net
