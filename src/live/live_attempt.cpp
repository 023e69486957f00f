// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "live/live_attempt.h"

#include <algorithm>
#include <string>

#include "live/live_wake.h"

namespace elvarin::live {
namespace {

constexpr std::chrono::milliseconds kAttemptCloseTimeout{1000};

}  // namespace

LiveAttempt::LiveAttempt(std::shared_ptr<api::CredentialState> coordinator, std::shared_ptr<audio::StopSignal> stop,
                         std::shared_ptr<audio::StopSignal> abort, std::optional<TimePoint> recovery_deadline,
                         std::shared_ptr<const core::MonotonicClock> clock)
    : coordinator_(std::move(coordinator)),
      stop_(std::move(stop)),
      abort_(abort ? std::move(abort) : std::make_shared<audio::StopSignal>()),
      clock_(std::move(clock)),
      recovery_deadline_(recovery_deadline) {}

void LiveAttempt::check(bool count_stop) {
  if (expired()) throw core::TimeoutError(std::string(kRecoveryWindowElapsed));
  if (aborted() || quitting() || (count_stop && stopped())) throw LiveStreamCancelled();
  if (const std::optional<TimePoint> at = deadline(); at && now() >= *at) {
    expired_.store(true);
    abort();
    throw core::TimeoutError(std::string(kRecoveryWindowElapsed));
  }
}

void LiveAttempt::close(net::WebSocketConnection& socket) {
  abort();
  socket.shutdown();
  std::chrono::milliseconds timeout = kAttemptCloseTimeout;
  if (const auto left = time_left()) {
    timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(*left));
  }
  socket.set_close_timeout(timeout);
  socket.close();
}

std::vector<std::shared_ptr<const void>> LiveAttempt::notify_on_change(const std::function<void()>& wake) const {
  std::vector<std::shared_ptr<const void>> registrations;
  if (stop_) registrations.push_back(stop_->notify_on_set(wake));
  registrations.push_back(abort_->notify_on_set(wake));
  if (const auto* waking = dynamic_cast<const WakingClock*>(clock_.get())) {
    registrations.push_back(waking->notify_on_advance(wake));
  }
  return registrations;
}

bool LiveAttempt::superseded() const {
  if (expired() || stopped() || quitting()) return true;
  const std::optional<TimePoint> at = deadline();
  return at && now() >= *at;
}

std::optional<LiveAttempt::TimePoint> LiveAttempt::recovery_deadline() const {
  std::lock_guard lock(mutex_);
  return recovery_deadline_;
}

void LiveAttempt::clear_recovery_deadline() {
  std::lock_guard lock(mutex_);
  recovery_deadline_.reset();
}

std::optional<LiveAttempt::TimePoint> LiveAttempt::deadline() const {
  std::optional<TimePoint> at = recovery_deadline();
  if (const std::optional<TimePoint> quit = coordinator_->live_quit_deadline()) {
    at = at ? std::min(*at, *quit) : *quit;
  }
  return at;
}

std::optional<std::chrono::steady_clock::duration> LiveAttempt::time_left() const {
  const std::optional<TimePoint> at = deadline();
  if (!at) return std::nullopt;
  return std::max(*at - now(), std::chrono::steady_clock::duration::zero());
}

}  // namespace elvarin::live
