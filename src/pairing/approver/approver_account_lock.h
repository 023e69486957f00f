// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "pairing/store/pairing_files.h"

namespace elvarin::pairing {

// One account of the approving device's store held exclusively: first the
// in-process re-entrant lock shared by every store on the same absolute
// root, then an exclusive flock on the account folder's ".lock" file, which
// also excludes other processes. Re-entrant on one thread for one account;
// taking a second account while one is held is a fault (checked in debug
// builds), so no thread holds two OS locks. Both locks together are waited
// for at most `wait`, then the acquisition fails as STORAGE_FAILURE.
class ApproverAccountLock {
 public:
  struct RootState;

  ApproverAccountLock(const PairingFiles& files, std::string_view account_id, std::chrono::milliseconds wait);
  ~ApproverAccountLock();
  ApproverAccountLock(const ApproverAccountLock&) = delete;
  ApproverAccountLock& operator=(const ApproverAccountLock&) = delete;

  // The state shared by every store on this root.
  static std::shared_ptr<RootState> root_state(const std::filesystem::path& root);

 private:
  std::shared_ptr<RootState> root_;
  std::string account_id_;
};

}  // namespace elvarin::pairing
