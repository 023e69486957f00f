// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/cache_owner_view.h"

namespace elvarin::window_logic {

void CacheOwnerView::publish(const std::optional<std::string>& owner) {
  // Copied outside the lock so the critical section never allocates.
  std::optional<std::string> next = owner;
  std::lock_guard guard(mutex_);
  owner_.swap(next);
}

std::optional<std::string> CacheOwnerView::read() const {
  std::lock_guard guard(mutex_);
  return owner_;
}

}  // namespace elvarin::window_logic
