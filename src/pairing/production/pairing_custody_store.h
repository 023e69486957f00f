// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <string>

#include "custody/active_account_custody_store.h"
#include "pairing/production/pairing_fence.h"

namespace elvarin::pairing {

// The custody store a pairing composition installs through: the account's
// store with one change. Its active-account check, which custody runs
// before staging an install, reading or promoting a staged install and
// attaching a key identity, first requires the composition to be current
// (else PairingBoundaryChangedError, which custody lets through) and only
// then applies the inherited check against the bound account.
class PairingCustodyStore final : public custody::ActiveAccountCustodyStore {
 public:
  // The active account of `options` is replaced by `account`.
  PairingCustodyStore(std::shared_ptr<security::KeyVault> vault, Options options, std::string account,
                      std::shared_ptr<const PairingFence> fence);

 protected:
  void require_active_account(const std::string& account_id) override;

 private:
  std::shared_ptr<const PairingFence> fence_;
};

}  // namespace elvarin::pairing
