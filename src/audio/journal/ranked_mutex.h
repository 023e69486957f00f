// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <mutex>

namespace elvarin::audio {

// A mutex with a place in a lock order. Debug builds check, per thread,
// that a lock is taken only while every lock the thread holds has a lower
// rank, and abort on the first violation; release builds are a plain
// std::mutex. Usable with std::unique_lock and std::condition_variable_any.
class RankedMutex {
 public:
  explicit RankedMutex(int rank) noexcept : rank_(rank) {}
  RankedMutex(const RankedMutex&) = delete;
  RankedMutex& operator=(const RankedMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  int rank() const noexcept { return rank_; }

 private:
  std::mutex mutex_;
  const int rank_;
};

}  // namespace elvarin::audio
