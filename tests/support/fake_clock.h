// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "core/clock.h"

namespace elvarin::test_support {

// A monotonic clock that moves only when a test advances it. Thread-safe.
class FakeMonotonicClock final : public core::MonotonicClock {
 public:
  // Starts well away from the epoch, so code that subtracts never underflows.
  explicit FakeMonotonicClock(
      std::chrono::steady_clock::time_point start = std::chrono::steady_clock::time_point{std::chrono::hours{1000}})
      : now_(start) {}

  std::chrono::steady_clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void advance(std::chrono::steady_clock::duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point now_;
};

// A wall clock that tests set and advance, also backwards. Thread-safe.
class FakeWallClock final : public core::WallClock {
 public:
  explicit FakeWallClock(std::chrono::system_clock::time_point start =
                             std::chrono::system_clock::time_point{
                                 std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}})
      : now_(start) {}

  std::chrono::system_clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void set(std::chrono::system_clock::time_point to) {
    std::lock_guard lock(mutex_);
    now_ = to;
  }
  void advance(std::chrono::system_clock::duration by) {
    std::lock_guard lock(mutex_);
    now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point now_;
};

// Returns at once, records each wait, and advances the given clocks by it.
class FakeSleeper final : public core::Sleeper {
 public:
  explicit FakeSleeper(FakeMonotonicClock* monotonic = nullptr, FakeWallClock* wall = nullptr)
      : monotonic_(monotonic), wall_(wall) {}

  void sleep_for(std::chrono::steady_clock::duration duration) override {
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(duration);
    }
    if (monotonic_ != nullptr) monotonic_->advance(duration);
    if (wall_ != nullptr) wall_->advance(std::chrono::duration_cast<std::chrono::system_clock::duration>(duration));
  }
  std::vector<std::chrono::steady_clock::duration> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  FakeMonotonicClock* monotonic_;
  FakeWallClock* wall_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::steady_clock::duration> sleeps_;
};

}  // namespace elvarin::test_support
