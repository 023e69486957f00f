// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace elvarin::api {

// A reentrant lock with its own condition. Unlike std::recursive_mutex with
// std::condition_variable_any, a wait here releases every level the calling
// thread holds, so a thread nested several calls deep never keeps out the
// thread that would signal it; the levels are restored before the wait
// returns. Meets Lockable, so std::lock_guard and std::unique_lock work.
//
// Thread: any thread. wait() and wait_until() need the calling thread to
// hold the lock; notify_all() does not.
class ReentrantLock {
 public:
  ReentrantLock() = default;
  ReentrantLock(const ReentrantLock&) = delete;
  ReentrantLock& operator=(const ReentrantLock&) = delete;

  void lock();
  bool try_lock();
  // Fails with core::RuntimeError when the calling thread does not hold it.
  void unlock();

  bool held_by_current_thread() const;
  // Levels the calling thread holds; 0 when another thread or none holds it.
  std::size_t depth_held_by_current_thread() const;

  // Releases every level, waits for notify_all() (or a spurious wake-up),
  // then takes every level back. Callers loop on their own condition.
  void wait();
  // As wait(), giving up at the deadline; false when the deadline passed.
  bool wait_until(std::chrono::steady_clock::time_point deadline);

  template <class Predicate>
  void wait(Predicate ready) {
    while (!ready()) wait();
  }
  template <class Predicate>
  bool wait_until(std::chrono::steady_clock::time_point deadline, Predicate ready) {
    while (!ready()) {
      if (!wait_until(deadline)) return ready();
    }
    return true;
  }

  void notify_all();

 private:
  std::size_t release_all(std::unique_lock<std::mutex>& guard);
  void take_back(std::unique_lock<std::mutex>& guard, std::size_t levels);

  mutable std::mutex mutex_;
  std::condition_variable free_;
  std::condition_variable signal_;
  std::thread::id owner_;
  std::size_t count_ = 0;
};

}  // namespace elvarin::api
