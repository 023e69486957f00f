// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "api/session/live_socket.h"

namespace elvarin::api {

// Spins (yielding) until the condition holds; the condition observes state
// another thread moves, so no fixed sleep decides the outcome.
inline void wait_for(const std::function<bool()>& condition) {
  while (!condition()) std::this_thread::yield();
}

// A socket that blocks its reader until closed, and records whether the
// closing thread still held a lock it should not.
class FakeLiveSocket final : public LiveSocket {
 public:
  explicit FakeLiveSocket(std::function<void()> on_close = {}) : on_close_(std::move(on_close)) {}

  void close() override {
    if (on_close_) on_close_();
    std::lock_guard lock(mutex_);
    ++closes_;
    closed_.notify_all();
  }
  // Returns once close() has run.
  void block_until_closed() {
    std::unique_lock lock(mutex_);
    closed_.wait(lock, [&] { return closes_ > 0; });
  }
  int closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
  }

 private:
  std::function<void()> on_close_;
  mutable std::mutex mutex_;
  std::condition_variable closed_;
  int closes_ = 0;
};

}  // namespace elvarin::api
