// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <optional>

namespace elvarin::app {

// What the recovery of an unresponsive instance needs of the guard.
// Thread: the GUI thread, before the event loop.
class RecoverableInstance {
 public:
  virtual ~RecoverableInstance();
  // The process id recorded in the lock file; none when it cannot be read.
  virtual std::optional<long long> lock_owner_pid() = 0;
  // The client side of the channel (activate or background); true when
  // the running instance acknowledged.
  virtual bool notify_existing(bool activate, bool final_attempt) = 0;
  virtual void set_notified_existing(bool notified) = 0;
  // Tries to take the lock, waiting at most `wait`.
  virtual bool try_take_lock(std::chrono::milliseconds wait) = 0;
  // After the lock is taken: becomes primary and listens (may throw).
  virtual void become_primary() = 0;
};

}  // namespace elvarin::app
