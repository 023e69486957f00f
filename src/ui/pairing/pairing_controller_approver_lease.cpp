// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/pairing/pairing_controller_approver_lease.h"

namespace elvarin::ui {

ApproverLease::ApproverLease(pairing::ApproverOperationGuard guard) : guard_(std::move(guard)) {}

std::optional<std::uint64_t> ApproverLease::acquire(const std::string& account_id, std::string_view operation) {
  std::lock_guard lock(mutex_);
  if (invalidated_ || !guard_.acquire) return std::nullopt;
  const std::optional<std::uint64_t> token = guard_.acquire(account_id, operation);
  if (token) held_ = std::make_pair(account_id, *token);
  return token;
}

void ApproverLease::release(const std::string& account_id, std::uint64_t token) {
  std::lock_guard lock(mutex_);
  if (guard_.release) guard_.release(account_id, token);
  if (held_ && held_->first == account_id && held_->second == token) held_.reset();
}

void ApproverLease::invalidate(bool release_held) {
  std::lock_guard lock(mutex_);
  invalidated_ = true;
  if (!held_ || !release_held) return;
  const auto [account, token] = *held_;
  held_.reset();
  if (guard_.release) guard_.release(account, token);
}

bool ApproverLease::invalidated() const {
  std::lock_guard lock(mutex_);
  return invalidated_;
}

std::optional<std::pair<std::string, std::uint64_t>> ApproverLease::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

pairing::ApproverOperationGuard ApproverLease::operation_guard() {
  std::shared_ptr<ApproverLease> self = shared_from_this();
  pairing::ApproverOperationGuard guard;
  guard.acquire = [self](const std::string& account_id, std::string_view operation) {
    return self->acquire(account_id, operation);
  };
  guard.release = [self](const std::string& account_id, std::uint64_t token) { self->release(account_id, token); };
  return guard;
}

}  // namespace elvarin::ui
