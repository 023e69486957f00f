// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/session/reentrant_lock.h"

#include "core/error.h"

namespace elvarin::api {

// Builds a reentrant lock from an owner id and a level count, both guarded by mutex_, which is
// held only briefly and not while the caller owns the lock. Threads wanting the lock sleep on
// free_, and threads waiting for a signal sleep on signal_. A wait gives up all levels through
// release_all() and regains them through take_back().
void ReentrantLock::lock() {
  const auto me = std::this_thread::get_id();
  std::unique_lock guard(mutex_);
  if (count_ != 0 && owner_ == me) {
    ++count_;
    return;
  }
  free_.wait(guard, [this] { return count_ == 0; });
  owner_ = me;
  count_ = 1;
}

bool ReentrantLock::try_lock() {
  const auto me = std::this_thread::get_id();
  std::lock_guard guard(mutex_);
  if (count_ == 0) {
    owner_ = me;
    count_ = 1;
    return true;
  }
  if (owner_ == me) {
    ++count_;
    return true;
  }
  return false;
}

void ReentrantLock::unlock() {
  std::lock_guard guard(mutex_);
  if (count_ == 0 || owner_ != std::this_thread::get_id()) {
    throw core::RuntimeError("The lock is not held by this thread.");
  }
  // Only the last level frees the lock. Waking one thread is enough, as only one can take it.
  if (--count_ == 0) {
    owner_ = std::thread::id{};
    free_.notify_one();
  }
}

bool ReentrantLock::held_by_current_thread() const {
  std::lock_guard guard(mutex_);
  return count_ != 0 && owner_ == std::this_thread::get_id();
}

std::size_t ReentrantLock::depth_held_by_current_thread() const {
  std::lock_guard guard(mutex_);
  return owner_ == std::this_thread::get_id() ? count_ : 0;
}

// The caller must hold mutex_ through `guard`. A thread three levels deep frees the lock at once
// and gets 3 back to pass to take_back().
std::size_t ReentrantLock::release_all(std::unique_lock<std::mutex>& guard) {
  (void)guard;
  if (count_ == 0 || owner_ != std::this_thread::get_id()) {
    throw core::RuntimeError("The lock is not held by this thread.");
  }
  const std::size_t levels = count_;
  count_ = 0;
  owner_ = std::thread::id{};
  free_.notify_one();
  return levels;
}

void ReentrantLock::take_back(std::unique_lock<std::mutex>& guard, std::size_t levels) {
  free_.wait(guard, [this] { return count_ == 0; });
  owner_ = std::this_thread::get_id();
  count_ = levels;
}

void ReentrantLock::wait() {
  std::unique_lock guard(mutex_);
  const std::size_t levels = release_all(guard);
  // Releasing and starting to wait happen under one hold of mutex_, and
  // notify_all() takes mutex_, so no signal falls between them.
  signal_.wait(guard);
  take_back(guard, levels);
}

bool ReentrantLock::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock guard(mutex_);
  const std::size_t levels = release_all(guard);
  // True also covers a spurious wake-up. The result is fixed before take_back(), which may itself
  // wait past the deadline for the lock.
  const bool signalled = signal_.wait_until(guard, deadline) == std::cv_status::no_timeout;
  take_back(guard, levels);
  return signalled;
}

void ReentrantLock::notify_all() {
  std::lock_guard guard(mutex_);
  signal_.notify_all();
}

}  // namespace elvarin::api
