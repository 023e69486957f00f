// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "api/session/credential_state.h"
#include "audio/stop_signal.h"
#include "core/clock.h"
#include "core/error.h"
#include "net/websocket_connection.h"

namespace elvarin::live {

inline constexpr std::string_view kRecoveryWindowElapsed = "Live recovery window elapsed.";

// The call was cancelled, the recording stopped or the application is
// quitting: the call ends quietly, never as a failure.
class LiveStreamCancelled : public core::Error {
 public:
  LiveStreamCancelled() : core::Error("Live transcription was cancelled.") {}
  std::string_view type_token() const noexcept override { return "LiveStreamCancelled"; }
};

// One live call's view of time and cancellation: the coordinator (its quit
// flag and deadline), the recording's stop signal (optional), the abort
// signal (set once, never cleared: an attempt is never resumed), the
// recovery deadline (cleared by the first event) and the clock.
//
// Shared (std::shared_ptr) by every thread of the call, also those a
// cancellation leaves behind. Thread-safe.
class LiveAttempt {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  LiveAttempt(std::shared_ptr<api::CredentialState> coordinator, std::shared_ptr<audio::StopSignal> stop,
              std::shared_ptr<audio::StopSignal> abort, std::optional<TimePoint> recovery_deadline,
              std::shared_ptr<const core::MonotonicClock> clock);

  // Expired: core::TimeoutError kRecoveryWindowElapsed. Abort, quit or (when
  // `count_stop`) the recording's stop: LiveStreamCancelled. The earlier of
  // the recovery and quit deadlines reached: marks the attempt expired,
  // sets the abort signal and fails with the same time-out.
  void check(bool count_stop = true);

  // Closes a socket on the attempt's behalf: abort set, TCP shut down in
  // both directions first (so no close waits behind a blocked read or
  // write), closing time-out min(1 s, time left to the deadlines), then the
  // closing handshake. The close's own failure propagates.
  void close(net::WebSocketConnection& socket);

  void abort() noexcept { abort_->set(); }
  bool aborted() const { return abort_->is_set(); }
  bool stopped() const { return stop_ != nullptr && stop_->is_set(); }
  bool quitting() const noexcept { return coordinator_->live_quit(); }
  bool expired() const noexcept { return expired_.load(); }
  // Expired, stopped, quitting, or a recovery or quit deadline has passed.
  bool superseded() const;

  std::optional<TimePoint> recovery_deadline() const;
  void clear_recovery_deadline();
  // The earlier of the recovery and the quit deadline, when either is set.
  std::optional<TimePoint> deadline() const;
  // Time left until deadline(), at least zero; none without one.
  std::optional<std::chrono::steady_clock::duration> time_left() const;

  // Registers `wake` with whatever of the attempt can change without a
  // check noticing: the recording's stop, the abort and a waking clock. The
  // quit flag has no hook: the quit closes every live socket, and the
  // handles notify on close. Registered while the handles live.
  std::vector<std::shared_ptr<const void>> notify_on_change(const std::function<void()>& wake) const;

  const core::MonotonicClock& clock() const noexcept { return *clock_; }
  const std::shared_ptr<const core::MonotonicClock>& shared_clock() const noexcept { return clock_; }
  TimePoint now() const { return clock_->now(); }
  const std::shared_ptr<api::CredentialState>& coordinator() const noexcept { return coordinator_; }

 private:
  const std::shared_ptr<api::CredentialState> coordinator_;
  const std::shared_ptr<audio::StopSignal> stop_;
  const std::shared_ptr<audio::StopSignal> abort_;
  const std::shared_ptr<const core::MonotonicClock> clock_;
  mutable std::mutex mutex_;
  std::optional<TimePoint> recovery_deadline_;
  std::atomic<bool> expired_{false};
};

}  // namespace elvarin::live
