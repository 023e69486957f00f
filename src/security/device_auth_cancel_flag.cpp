// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/device_auth_cancel_flag.h"

namespace elvarin::security {

// Latches a boolean under a mutex and wakes every waiter; the predicate in wait_for() rechecks it,
// so spurious wake-ups don't count and an earlier set() returns at once.
void CancelFlag::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

bool CancelFlag::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool CancelFlag::wait_for(std::chrono::steady_clock::duration timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return set_; });
}

}  // namespace elvarin::security
