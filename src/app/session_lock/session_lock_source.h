// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace elvarin::app {

// Warnings for the developer log (not the content-free runtime log).
using DeveloperLog = std::function<void(const std::string& message)>;

// Delivers one event: the user locked the desktop session, so the window
// can hide what must not stay on screen. A source that cannot set itself up
// only means that no lock events arrive; it never stops the application.
//
// Thread: GUI thread only; the callback runs there too.
class SessionLockSource {
 public:
  using LockCallback = std::function<void()>;

  virtual ~SessionLockSource();

  // Starts notifications for the window (its native handle; platforms that
  // do not need one ignore it). A started source is stopped first. True
  // when lock notifications are now active; false leaves it stopped.
  virtual bool start(std::uintptr_t window_handle, LockCallback on_lock) = 0;

  // After stop returns no callback runs, also for a lock that was already on
  // its way. Stopping a stopped source does nothing.
  virtual void stop() = 0;
};

// Where no lock notifications can be had: start always answers false.
class NullSessionLockSource final : public SessionLockSource {
 public:
  bool start(std::uintptr_t window_handle, LockCallback on_lock) override;
  void stop() override;
};

}  // namespace elvarin::app
