// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/auth_ledger.h"

namespace elvarin::test_support::fake_backend {

std::optional<std::string> AuthLedger::last_email_code(const std::string& email) {
  std::lock_guard lock(mutex_);
  for (auto entry = data_.outbox.rbegin(); entry != data_.outbox.rend(); ++entry) {
    if (entry->first == email) return entry->second;
  }
  return std::nullopt;
}

std::optional<std::string> AuthLedger::browser_code(const std::string& state) {
  std::lock_guard lock(mutex_);
  const auto found = data_.browser_flows.find(state);
  if (found == data_.browser_flows.end()) return std::nullopt;
  return found->second.code;
}

}  // namespace elvarin::test_support::fake_backend
