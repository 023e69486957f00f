// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/custody_vault.h"

#include <exception>
#include <map>
#include <string>

#include "custody/custody_error.h"
#include "security/file_vault.h"
#include "security/keyring_vault.h"

namespace elvarin::custody {
namespace {

struct ProcessState {
  std::recursive_mutex lock;
  std::map<std::string, std::int64_t, std::less<>> generations;
  std::shared_ptr<security::KeyringVault> vault;
};

ProcessState& state() noexcept {
  // Never destroyed: detached vault-lane threads and late workers may still
  // reach it while the process ends.
  static ProcessState* instance = new ProcessState();
  return *instance;
}

}  // namespace

std::recursive_mutex& custody_lock() noexcept { return state().lock; }

std::int64_t custody_generation(std::string_view account_id) {
  const std::lock_guard guard(custody_lock());
  const auto found = state().generations.find(account_id);
  return found == state().generations.end() ? 0 : found->second;
}

std::int64_t advance_custody_generation(std::string_view account_id) {
  const std::lock_guard guard(custody_lock());
  const auto found = state().generations.find(account_id);
  if (found == state().generations.end()) return state().generations.emplace(std::string(account_id), 1).first->second;
  return ++found->second;
}

std::shared_ptr<security::KeyVault> create_custody_vault() {
  const std::lock_guard guard(custody_lock());
  ProcessState& process = state();
  if (!process.vault) {
    // Secret Service items belong to this machine's keyring and never roam
    // with the user's profile, so the local-machine persistence Windows sets
    // explicitly holds here by construction. The backend answers for itself
    // on the first call: no bus or daemon is "storage_failure" there.
    try {
      process.vault = std::make_shared<security::KeyringVault>(std::string(security::kCustodyServiceName));
    } catch (const std::exception&) {
      throw CustodyError(CustodyFailure::STORAGE_FAILURE);
    }
  }
  return process.vault;
}

void check_custody_vault(const std::shared_ptr<security::KeyVault>& vault) {
  const std::lock_guard guard(custody_lock());
  if (!vault) throw CustodyError(CustodyFailure::STORAGE_FAILURE);
  if (dynamic_cast<const security::FileVault*>(vault.get()) != nullptr) {
    throw CustodyError(CustodyFailure::STORAGE_FAILURE);
  }
  if (const auto* keyring = dynamic_cast<const security::KeyringVault*>(vault.get())) {
    if (keyring->service() != security::kCustodyServiceName || keyring != state().vault.get()) {
      throw CustodyError(CustodyFailure::DOMAIN_CONFLICT);
    }
  }
}

}  // namespace elvarin::custody
