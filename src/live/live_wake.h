// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/clock.h"

namespace elvarin::live {

// A clock that moves other than with real time (a test's clock, moved by
// hand). The live roles sleep on real time until their next deadline, so a
// clock like this must tell them when it moves, or they would sleep through
// a deadline it jumps over. Thread-safe.
class WakingClock : public core::MonotonicClock {
 public:
  // `wake` runs after every move, on the moving thread, with no lock of the
  // clock held; quick, never throwing. The registration ends when the
  // returned handle is dropped.
  [[nodiscard]] virtual std::shared_ptr<const void> notify_on_advance(std::function<void()> wake) const = 0;
};

// The condition a live call's threads sleep on between their checks. Each
// thing that can end a wait early notifies it: the recording's stop, the
// abort, a closed socket (the quit and a session change close sockets),
// the sender's end, the connection's cleanup and a waking clock's moves.
//
// A waiter takes a ticket before it reads the state it checks, then waits
// with that ticket, so a notification in between is never lost.
// Thread-safe; its mutex is a leaf.
class LiveWake {
 public:
  using Ticket = std::uint64_t;
  using TimePoint = std::chrono::steady_clock::time_point;

  void notify() noexcept;
  Ticket ticket() const;
  // Until a notification after `seen`, or until `until` (real time); none:
  // for a notification only. Answers whether one came.
  bool wait_until(Ticket seen, std::optional<TimePoint> until) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Ticket notified_ = 0;
};

// The real time at which `clock` will read `at`: the clock is taken to run
// with real time between moves (a waking clock tells of its jumps).
LiveWake::TimePoint real_time_of(const core::MonotonicClock& clock, LiveWake::TimePoint at);

}  // namespace elvarin::live
