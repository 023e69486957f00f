// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <memory>
#include <utility>

#include "api/session/credential_state.h"
#include "net/websocket_connection.h"

namespace elvarin::live {

// An open live socket as the coordinator's live-caption state holds it.
// close() and close_within() may run from any thread, any number of times,
// also while the call's threads are blocked on the socket; they never
// throw.
class LiveSocketHandle final : public api::LiveCaptionSocket {
 public:
  explicit LiveSocketHandle(std::shared_ptr<net::WebSocketConnection> connection)
      : connection_(std::move(connection)) {}

  // What a session change does: TCP shut down first, then a close bounded by 1 s.
  void close() override;
  // As close(), with this closing time-out (negative counts as zero).
  void close_within(std::chrono::steady_clock::duration timeout) noexcept override;

  const std::shared_ptr<net::WebSocketConnection>& connection() const noexcept { return connection_; }

 private:
  const std::shared_ptr<net::WebSocketConnection> connection_;
};

}  // namespace elvarin::live
