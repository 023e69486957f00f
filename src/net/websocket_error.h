// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string_view>

#include "core/error.h"
#include "net/websocket_types.h"

namespace elvarin::net {

// A failure of the WebSocket protocol itself: a handshake answer that does
// not upgrade properly, malformed frames. Failures below it (resolve, TCP,
// proxy, TLS, time-outs, an abort) are TransportError. Messages are fixed
// and never name the URL, a header or anything the server sent.
class WebSocketError : public core::Error {
 public:
  WebSocketError();
  std::string_view type_token() const noexcept override { return "WebSocketError"; }

 protected:
  explicit WebSocketError(std::string message) : core::Error(std::move(message)) {}
};

// The server answered the opening handshake without switching protocols
// (a 401, 409, 429 ...). The answer is kept whole for the caller to read.
class WebSocketHandshakeError : public WebSocketError {
 public:
  explicit WebSocketHandshakeError(WebSocketHandshakeResponse response);
  std::string_view type_token() const noexcept override { return "WebSocketHandshakeError"; }

  const WebSocketHandshakeResponse& response() const noexcept { return response_; }
  int status() const noexcept { return response_.status; }

 private:
  WebSocketHandshakeResponse response_;
};

// The open connection is over: closed by either side (cleanly or not),
// dropped, shut down, or failed for an oversized or malformed message.
// Every send and receive on a finished connection raises it.
class WebSocketClosedError : public WebSocketError {
 public:
  WebSocketClosedError(std::optional<WebSocketCloseFrame> received, std::optional<WebSocketCloseFrame> sent);
  std::string_view type_token() const noexcept override { return "WebSocketClosedError"; }

  // The server's close frame, if one arrived.
  const std::optional<WebSocketCloseFrame>& close_received() const noexcept { return received_; }
  // The close frame this side sent (an echo, our close, or 1009/1002/1007
  // when this side failed the connection), if any.
  const std::optional<WebSocketCloseFrame>& close_sent() const noexcept { return sent_; }

 private:
  std::optional<WebSocketCloseFrame> received_;
  std::optional<WebSocketCloseFrame> sent_;
};

}  // namespace elvarin::net
