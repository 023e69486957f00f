// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "api/session/credential_state.h"
#include "core/clock.h"
#include "net_port/http_transport.h"

namespace elvarin::api {

// The bound of one live-caption handshake refresh: a point on the live
// call's clock, and the quit deadline of the coordinator, whichever comes
// first. It is also the trace hook of the refresh exchange's requests:
// every step the HTTP layer reports checks the time left, and each socket
// the exchange opens is kept as a duplicated handle, so abort() can shut
// it down and a blocked TLS handshake or read returns at once.
//
// Thread-safe: the hook runs on the exchange thread while the waiting
// thread may abort.
class RefreshDeadline final : public net::RequestObserver {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  RefreshDeadline(std::shared_ptr<CredentialState> coordinator, TimePoint at,
                  std::shared_ptr<const core::MonotonicClock> clock);
  ~RefreshDeadline() override;
  RefreshDeadline(const RefreshDeadline&) = delete;
  RefreshDeadline& operator=(const RefreshDeadline&) = delete;

  // Time until the earlier of the deadline and the quit deadline, at least zero.
  std::chrono::steady_clock::duration remaining() const;
  // The same bound as the coordinator's waits take it.
  CredentialState::LiveDeadline live_deadline() const;

  // Aborted, or no time left: aborts and fails with LiveRefreshDeadlineElapsed.
  void check();
  // Marks the deadline aborted and shuts every kept socket down in both
  // directions (failures ignored). Later checks fail.
  void abort() noexcept;
  bool aborted() const;
  // Closes and forgets the kept handles; the exchange's own sockets stay
  // with its transport.
  void close_sockets() noexcept;

  // --- the trace hook ---
  void on_dispatch() override { check(); }
  void on_socket_operation(net::SocketOperation) override { check(); }
  void on_connection_step(net::ConnectionStep step, int socket) override;

 private:
  struct Kept {
    ino_t inode;
    int duplicate;
  };

  const std::shared_ptr<CredentialState> coordinator_;
  const TimePoint at_;
  const std::shared_ptr<const core::MonotonicClock> clock_;
  mutable std::mutex mutex_;
  bool aborted_ = false;    // guarded by mutex_
  std::vector<Kept> kept_;  // guarded by mutex_
};

}  // namespace elvarin::api
