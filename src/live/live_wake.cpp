// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "live/live_wake.h"

namespace elvarin::live {

void LiveWake::notify() noexcept {
  {
    std::lock_guard lock(mutex_);
    ++notified_;
  }
  changed_.notify_all();
}

LiveWake::Ticket LiveWake::ticket() const {
  std::lock_guard lock(mutex_);
  return notified_;
}

bool LiveWake::wait_until(Ticket seen, std::optional<TimePoint> until) const {
  std::unique_lock lock(mutex_);
  const auto notified = [&] { return notified_ != seen; };
  if (!until) {
    changed_.wait(lock, notified);
    return true;
  }
  return changed_.wait_until(lock, *until, notified);
}

LiveWake::TimePoint real_time_of(const core::MonotonicClock& clock, LiveWake::TimePoint at) {
  const LiveWake::TimePoint now = clock.now();
  if (at <= now) return std::chrono::steady_clock::now();
  return std::chrono::steady_clock::now() + (at - now);
}

}  // namespace elvarin::live
