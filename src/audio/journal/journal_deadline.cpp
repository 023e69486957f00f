// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/journal/journal_deadline.h"

#include <algorithm>
#include <cerrno>

#include "audio/journal/journal_errors.h"

namespace elvarin::audio {
namespace {

// Bounds lock waits and retries by an optional monotonic deadline. The deadline is tested again
// after each wait, since a lock or a pause may end too late to be useful. Retries are also bounded
// by a window, whose end rethrows the operation's own error.
constexpr const char* kExpired = "The recording finalization deadline expired.";
constexpr std::chrono::milliseconds kFirstPause{10};
constexpr std::chrono::milliseconds kLongestPause{200};

}  // namespace

void check_deadline(const core::MonotonicClock& clock, const Deadline& deadline) {
  if (deadline && clock.now() >= *deadline) throw FinalizationExpired(kExpired);
}

DeadlineLock::DeadlineLock(RankedRecursiveMutex& mutex, const core::MonotonicClock& clock, const Deadline& deadline)
    : mutex_(mutex) {
  check_deadline(clock, deadline);
  if (!deadline) {
    mutex_.lock();
  } else {
    // The clock may pass the deadline after the check above. Clamping to zero then leaves a single
    // attempt without a wait.
    const auto left = std::max(*deadline - clock.now(), std::chrono::steady_clock::duration::zero());
    if (!mutex_.try_lock_for(left)) throw FinalizationExpired(kExpired);
  }
  // A destructor does not run for an object whose constructor throws, so the lock must be released
  // here.
  try {
    check_deadline(clock, deadline);
  } catch (...) {
    mutex_.unlock();
    throw;
  }
}

bool is_transient_sharing(const std::exception_ptr& error) noexcept {
  try {
    std::rethrow_exception(innermost_journal_cause(error));
  } catch (const core::OSError& os) {
    return os.errno_value() == EACCES || os.errno_value() == EPERM;
  } catch (...) {
    return false;
  }
}

void retry_transient_sharing(const std::function<void()>& operation, const core::MonotonicClock& clock,
                             core::Sleeper& sleeper, const Deadline& deadline,
                             std::chrono::steady_clock::time_point window_end) {
  std::chrono::steady_clock::duration pause = kFirstPause;
  for (;;) {
    check_deadline(clock, deadline);
    try {
      operation();
      return;
    } catch (...) {
      if (!is_transient_sharing(std::current_exception())) throw;
      check_deadline(clock, deadline);
      const auto now = clock.now();
      if (now >= window_end) throw;
      // Successive pauses are 10, 20, 40, 80, 160 and then 200 ms, each cut to what remains of the
      // window.
      const auto wait = std::min(pause, window_end - now);
      // A pause that would reach the deadline is not begun, and the caller gets the sharing error,
      // not FinalizationExpired.
      if (deadline && now + wait >= *deadline) throw;
      check_deadline(clock, deadline);
      sleeper.sleep_for(wait);
      check_deadline(clock, deadline);
      if (clock.now() >= window_end) throw;
      pause = std::min<std::chrono::steady_clock::duration>(pause * 2, kLongestPause);
    }
  }
}

}  // namespace elvarin::audio
