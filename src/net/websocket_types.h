// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "net_port/http_message.h"

namespace elvarin::net {

// One connection attempt. The URL and the headers may carry content and
// credentials: nothing of them reaches an error text or a log here.
struct WebSocketRequest {
  // "ws://" or "wss://", host, optional port, path and query, sent as given.
  std::string url;
  // Extra handshake headers, in order. Host, Upgrade, Connection and the
  // Sec-WebSocket-* headers belong to the connector and are refused.
  HttpHeaders headers;
  // Bound on the whole opening: resolve, TCP, proxy, TLS and handshake.
  std::chrono::milliseconds open_timeout{std::chrono::seconds{15}};
  // Bound on the closing handshake, whichever side starts it.
  std::chrono::milliseconds close_timeout{std::chrono::seconds{5}};
  // Largest message accepted from the server; a larger one fails the
  // connection with close code 1009.
  std::size_t max_message_bytes = 2'097'152;
};

enum class WebSocketMessageKind { kText, kBinary };

struct WebSocketMessage {
  WebSocketMessageKind kind = WebSocketMessageKind::kText;
  std::string data;  // the payload as received; text is valid UTF-8
};

struct WebSocketCloseFrame {
  std::uint16_t code = 0;
  std::string reason;  // may be server prose or JSON: never logged
};

// The server's answer to the opening handshake.
struct WebSocketHandshakeResponse {
  int status = 0;
  HttpHeaders headers;
  std::string body;
};

}  // namespace elvarin::net
