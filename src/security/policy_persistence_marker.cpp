// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/policy_persistence_marker.h"

namespace elvarin::security {
namespace {

[[noreturn]] void fail(const char* message, std::exception_ptr cause) {
  PolicyPersistenceError error(message);
  error.set_cause(std::move(cause));
  throw error;
}

}  // namespace

PolicyPersistenceMarker::PolicyPersistenceMarker(std::shared_ptr<KeyVault> vault, std::string entry_name)
    : vault_(std::move(vault)), entry_name_(std::move(entry_name)) {}

bool PolicyPersistenceMarker::is_pending() {
  std::lock_guard guard(mutex_);
  if (uncertain_) return true;
  try {
    return vault_->get_secret(entry_name_).has_value();
  } catch (...) {
    uncertain_ = true;
    return true;
  }
}

void PolicyPersistenceMarker::mark_pending() {
  std::lock_guard guard(mutex_);
  uncertain_ = true;
  bool retained = false;
  try {
    vault_->set_secret(entry_name_, kPendingValue);
    const auto back = vault_->get_secret(entry_name_);
    retained = back && back->text() == kPendingValue;
  } catch (...) {
    fail("The organization-policy safety marker could not be written.", std::current_exception());
  }
  if (!retained) throw PolicyPersistenceError("The organization-policy safety marker was not retained.");
  uncertain_ = false;
}

void PolicyPersistenceMarker::clear() {
  std::lock_guard guard(mutex_);
  uncertain_ = true;
  bool removed = false;
  try {
    vault_->delete_secret(entry_name_);
    removed = !vault_->get_secret(entry_name_).has_value();
  } catch (...) {
    const auto cause = std::current_exception();
    try {
      vault_->set_secret(entry_name_, kPendingValue);
    } catch (...) {
      // Best effort only: the latch already keeps this process fail-closed.
    }
    fail("The organization-policy safety marker could not be cleared.", cause);
  }
  if (!removed) throw PolicyPersistenceError("The organization-policy safety marker was not removed.");
  uncertain_ = false;
}

}  // namespace elvarin::security
