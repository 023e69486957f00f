// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/account_fence.h"

namespace elvarin::window_logic {

AccountFence::AccountFence(const core::AppConfig& config, bool cache_boundary_pending)
    : config_(config), cache_boundary_pending_(cache_boundary_pending) {
  publish();
}

void AccountFence::set_cache_boundary_pending(bool pending) {
  std::lock_guard guard(lock_);
  cache_boundary_pending_ = pending;
  (void)read_binding();
}

void AccountFence::publish() {
  std::unique_lock guard(lock_, std::try_to_lock);
  if (guard.owns_lock()) (void)read_binding();
}

std::optional<AccountBinding> AccountFence::read_binding() const {
  std::optional<AccountBinding> binding = current_account_binding(config_, cache_boundary_pending_);
  std::lock_guard guard(published_mutex_);
  published_ = binding;
  published_pending_ = cache_boundary_pending_;
  return binding;
}

bool AccountFence::cache_boundary_pending() const {
  std::unique_lock guard(lock_, std::try_to_lock);
  if (guard.owns_lock()) return cache_boundary_pending_;
  std::lock_guard published(published_mutex_);
  return published_pending_;
}

std::optional<AccountBinding> AccountFence::snapshot() const {
  std::unique_lock guard(lock_, std::try_to_lock);
  if (guard.owns_lock()) return read_binding();
  std::lock_guard published(published_mutex_);
  return published_;
}

bool AccountFence::worker_binding_is_current(std::string_view account_id, std::string_view service_url) const {
  // The caller holds the lock and may have just changed the account fields.
  (void)read_binding();
  return account_binding_is_current(config_, account_id, service_url, cache_boundary_pending_);
}

}  // namespace elvarin::window_logic
