// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/in_memory_vault.h"

namespace elvarin::security {

// Keeps secrets in a map guarded by one mutex and passes values in and out as copies, so no caller
// ever shares a buffer with the map.
std::optional<SecureBytes> InMemoryVault::get_secret(std::string_view name) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(name);
  if (found == entries_.end()) {
    return std::nullopt;
  }
  // A clone lets the caller wipe its buffer without destroying the stored value.
  return found->second.clone();
}

void InMemoryVault::set_secret(std::string_view name, std::string_view value) {
  // Copying before taking the lock keeps that work out of the guarded section.
  SecureBytes copy = SecureBytes::copy_of(value);
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::string(name), std::move(copy));
}

void InMemoryVault::delete_secret(std::string_view name) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(name);
  if (found != entries_.end()) {
    entries_.erase(found);
  }
}

}  // namespace elvarin::security
