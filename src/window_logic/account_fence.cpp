// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/account_fence.h"

namespace elvarin::window_logic {

AccountFence::AccountFence(const core::AppConfig& config, bool cache_boundary_pending)
    : config_(config), cache_boundary_pending_(cache_boundary_pending) {}

void AccountFence::set_cache_boundary_pending(bool pending) {
  std::lock_guard guard(lock_);
  cache_boundary_pending_ = pending;
}

bool AccountFence::cache_boundary_pending() const {
  std::lock_guard guard(lock_);
  return cache_boundary_pending_;
}

std::optional<AccountBinding> AccountFence::snapshot() const {
  std::lock_guard guard(lock_);
  return current_account_binding(config_, cache_boundary_pending_);
}

bool AccountFence::worker_binding_is_current(std::string_view account_id, std::string_view service_url) const {
  return account_binding_is_current(config_, account_id, service_url, cache_boundary_pending_);
}

}  // namespace elvarin::window_logic
