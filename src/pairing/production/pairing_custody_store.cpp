// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/production/pairing_custody_store.h"

#include <optional>
#include <utility>

namespace elvarin::pairing {
namespace {

custody::CustodyStore::Options bound_to(custody::CustodyStore::Options options, std::string account) {
  options.active_account = [account = std::move(account)] { return std::optional<std::string>(account); };
  return options;
}

}  // namespace

PairingCustodyStore::PairingCustodyStore(std::shared_ptr<security::KeyVault> vault, Options options,
                                         std::string account, std::shared_ptr<const PairingFence> fence)
    : ActiveAccountCustodyStore(std::move(vault), bound_to(std::move(options), std::move(account))),
      fence_(std::move(fence)) {}

void PairingCustodyStore::require_active_account(const std::string& account_id) {
  fence_->require_current();
  ActiveAccountCustodyStore::require_active_account(account_id);
}

}  // namespace elvarin::pairing
