// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include "sync/sync_coordinator.h"

namespace elvarin::sync {

// Holds the account-data lock for one scope; no lock given, no locking.
class SyncCoordinator::Locked {
 public:
  explicit Locked(AccountDataLock* lock) : lock_(lock) {
    if (lock_ != nullptr) lock_->lock();
  }
  ~Locked() {
    if (lock_ != nullptr) lock_->unlock();
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  AccountDataLock* lock_;
};

// The process-wide flags of the registration refresh.
bool& app_version_refresh_attempted_flag() noexcept;
bool& app_version_refresh_failure_logged_flag() noexcept;

}  // namespace elvarin::sync
