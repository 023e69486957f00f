// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "audio/journal/ranked_mutex.h"
#include "core/clock.h"

namespace elvarin::audio {

// A finalization deadline on the monotonic clock; none means no limit.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// FinalizationExpired "The recording finalization deadline expired." when
// the deadline is set and reached.
void check_deadline(const core::MonotonicClock& clock, const Deadline& deadline);

// Tests the deadline, takes the lock (waiting at most until the deadline),
// tests again; releases on scope exit. A lock not taken in time raises the
// same FinalizationExpired.
class DeadlineLock {
 public:
  DeadlineLock(RankedRecursiveMutex& mutex, const core::MonotonicClock& clock, const Deadline& deadline);
  ~DeadlineLock() { mutex_.unlock(); }
  DeadlineLock(const DeadlineLock&) = delete;
  DeadlineLock& operator=(const DeadlineLock&) = delete;

 private:
  RankedRecursiveMutex& mutex_;
};

// Whether a failure is a transient sharing failure: after following journal
// errors to their cause, an operating-system error EACCES or EPERM.
bool is_transient_sharing(const std::exception_ptr& error) noexcept;

// Runs `operation`, retrying transient sharing failures until the window
// ends (pauses 0.01 s doubling to at most 0.2 s); never sleeps across the
// deadline, testing it before and after every pause.
void retry_transient_sharing(const std::function<void()>& operation, const core::MonotonicClock& clock,
                             core::Sleeper& sleeper, const Deadline& deadline,
                             std::chrono::steady_clock::time_point window_end);

}  // namespace elvarin::audio
