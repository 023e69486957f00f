// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "net/websocket_types.h"

namespace elvarin::net {

// One open WebSocket, client side. Shared (std::shared_ptr) by the threads
// of one live call, each holding its own copy while it calls in; the last
// owner to let go releases the socket.
//
// Roles and threads: at most one thread sends at a time (the sender) and at
// most one receives at a time (the receive loop); the two run concurrently.
// close, set_close_timeout, shutdown and the state queries may be called
// from any thread. The stream itself is only ever touched by the
// connection's own I/O thread.
//
// Once the connection is over (closed by either side, dropped, shut down or
// failed) every send and receive raises WebSocketClosedError carrying the
// close frames seen, so the caller can read the code and reason.
class WebSocketConnection {
 public:
  virtual ~WebSocketConnection() = default;

  // The 101 answer of the opening handshake.
  virtual const WebSocketHandshakeResponse& handshake_response() const noexcept = 0;

  // Sends one message and returns once it has been written to the socket:
  // nothing is queued behind the caller's back, and the payload is not
  // copied beyond the frame being written. A peer that stops reading
  // blocks the sender until shutdown() or close().
  virtual void send_binary(std::span<const std::uint8_t> payload) = 0;
  virtual void send_text(std::string_view text) = 0;

  // Blocks until the next message arrives or the connection is over.
  virtual WebSocketMessage receive() = 0;
  // As receive(), but gives up after the time-out and returns none; the
  // read stays pending and its message is handed to the next call.
  virtual std::optional<WebSocketMessage> receive_for(std::chrono::milliseconds timeout) = 0;

  // Runs the closing handshake (this close frame, then the server's) within
  // the closing time-out, then releases the socket. Never raises for a
  // connection that is already over; a second call waits for the first.
  // A reason over 123 bytes (the protocol's limit) is core::ValueError
  // "Invalid WebSocket close reason."; the server's reason is bound the same
  // way by the protocol.
  virtual void close(std::uint16_t code = 1000, std::string_view reason = {}) = 0;
  // The bound on the closing handshake from now on (the request's
  // close_timeout until changed). Zero closes without waiting for the peer.
  virtual void set_close_timeout(std::chrono::milliseconds timeout) noexcept = 0;

  // Shuts the TCP connection down in both directions at once: a blocked
  // send or receive returns with WebSocketClosedError without waiting for
  // anything. Safe from any thread, any number of times.
  virtual void shutdown() noexcept = 0;

  // False once the connection is over.
  virtual bool is_open() const noexcept = 0;
  virtual std::optional<WebSocketCloseFrame> close_received() const = 0;
  virtual std::optional<WebSocketCloseFrame> close_sent() const = 0;
};

}  // namespace elvarin::net
