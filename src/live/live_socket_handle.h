// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <memory>
#include <utility>

#include "api/session/credential_state.h"
#include "live/live_wake.h"
#include "net/websocket_connection.h"

namespace elvarin::live {

// An open live socket as the coordinator's live-caption state holds it.
// close() and close_within() may run from any thread, any number of times,
// also while the call's threads are blocked on the socket; they never
// throw. Each close first notifies `wake` (when one), so the call's roles
// look at once at what the closer changed (the quit flag, the session).
class LiveSocketHandle final : public api::LiveCaptionSocket {
 public:
  explicit LiveSocketHandle(std::shared_ptr<net::WebSocketConnection> connection,
                            std::shared_ptr<LiveWake> wake = nullptr)
      : connection_(std::move(connection)), wake_(std::move(wake)) {}

  // What a session change does: TCP shut down first, then a close bounded by 1 s.
  void close() override;
  // As close(), with this closing time-out (negative counts as zero).
  void close_within(std::chrono::steady_clock::duration timeout) noexcept override;

  const std::shared_ptr<net::WebSocketConnection>& connection() const noexcept { return connection_; }

 private:
  const std::shared_ptr<net::WebSocketConnection> connection_;
  const std::shared_ptr<LiveWake> wake_;
};

}  // namespace elvarin::live
