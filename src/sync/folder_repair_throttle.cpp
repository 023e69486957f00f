// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync/folder_repair_throttle.h"

namespace elvarin::sync {

FolderRepairThrottle::FolderRepairThrottle(const core::MonotonicClock& clock) : clock_(clock) {}

bool FolderRepairThrottle::claim(std::string_view account_id, const std::optional<std::string>& service_url) {
  const auto now = clock_.now();
  std::lock_guard lock(mutex_);
  Key key{std::string(account_id), service_url};
  const auto found = granted_.find(key);
  if (found != granted_.end() && now - found->second < kInterval) return false;
  granted_.insert_or_assign(std::move(key), now);
  return true;
}

}  // namespace elvarin::sync
