// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "audio/stop_signal.h"

namespace elvarin::live {

// A background thread of a live call, named with its role. Its body owns
// (through std::shared_ptr) everything it touches, so the thread may
// outlive the call that started it: a thread not joined in time is
// detached and finishes on its own within its own bounds. Whatever the
// body throws is swallowed; bodies report through their own state.
//
// Thread: the starting thread owns the object.
class RoleThread {
 public:
  RoleThread() = default;
  RoleThread(std::string role, std::function<void()> body);
  ~RoleThread();
  RoleThread(RoleThread&&) noexcept = default;
  RoleThread& operator=(RoleThread&&) noexcept;
  RoleThread(const RoleThread&) = delete;
  RoleThread& operator=(const RoleThread&) = delete;

  bool started() const noexcept { return done_ != nullptr; }
  // Set once the body has returned; null before start.
  std::shared_ptr<const audio::StopSignal> done_signal() const noexcept { return done_; }
  // True until the body has returned.
  bool alive() const;
  // Waits up to `timeout` (real time) for the body; joins and answers true
  // once it has returned, else false (the thread stays detachable).
  bool join_for(std::chrono::steady_clock::duration timeout);

 private:
  void release() noexcept;

  std::shared_ptr<audio::StopSignal> done_;
  std::thread thread_;
};

}  // namespace elvarin::live
