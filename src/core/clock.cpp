// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/clock.h"

#include <ctime>
#include <thread>

namespace elvarin::core {
namespace {

class SystemMonotonicClock final : public MonotonicClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
};

class SystemWallClock final : public WallClock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

class SystemSleeper final : public Sleeper {
 public:
  void sleep_for(std::chrono::steady_clock::duration duration) override { std::this_thread::sleep_for(duration); }
};

class LocalTimeZone final : public TimeZone {
 public:
  std::chrono::seconds utc_offset_at(std::chrono::sys_seconds instant) const override {
    const std::time_t t = static_cast<std::time_t>(instant.time_since_epoch().count());
    std::tm local{};
    // localtime_r may skip re-reading TZ; tzset makes a changed TZ count.
    ::tzset();
    if (::localtime_r(&t, &local) == nullptr) {
      return std::chrono::seconds{0};
    }
    return std::chrono::seconds{local.tm_gmtoff};
  }
};

}  // namespace

// The process's clocks are never destroyed: a thread still running while the
// process exits (a quit watchdog, a worker past its grace) may read them
// after static destructors have run.
MonotonicClock& system_monotonic_clock() {
  static auto* clock = new SystemMonotonicClock();
  return *clock;
}

WallClock& system_wall_clock() {
  static auto* clock = new SystemWallClock();
  return *clock;
}

Sleeper& system_sleeper() {
  static auto* sleeper = new SystemSleeper();
  return *sleeper;
}

const TimeZone& local_time_zone() {
  static const auto* zone = new LocalTimeZone();
  return *zone;
}

}  // namespace elvarin::core
