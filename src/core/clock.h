// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>

namespace elvarin::core {

// Time is always injected, so logic can be tested with a fake clock
// (tests/support/fake_clock.h). Every implementation is thread-safe.

// Elapsed time: never jumps, unaffected by wall-clock changes.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

// Calendar time, as the user's computer sets it; may jump either way.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

// Blocking waits, so that retry loops can be driven by a fake.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep_for(std::chrono::steady_clock::duration duration) = 0;
};

// The offset from UTC of a time zone at a given instant (daylight saving
// included); east of Greenwich is positive.
class TimeZone {
 public:
  virtual ~TimeZone() = default;
  virtual std::chrono::seconds utc_offset_at(std::chrono::sys_seconds instant) const = 0;
};

// A zone that is always the same offset from UTC.
class FixedOffsetZone final : public TimeZone {
 public:
  explicit FixedOffsetZone(std::chrono::seconds offset) : offset_(offset) {}
  std::chrono::seconds utc_offset_at(std::chrono::sys_seconds) const override { return offset_; }

 private:
  std::chrono::seconds offset_;
};

// Process-wide system implementations; they live for the whole program.
MonotonicClock& system_monotonic_clock();
WallClock& system_wall_clock();
Sleeper& system_sleeper();
// The computer's local zone as the TZ environment variable and the system
// configuration give it (localtime_r), read afresh at every call.
const TimeZone& local_time_zone();

}  // namespace elvarin::core
