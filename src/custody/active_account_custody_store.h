// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "custody/custody_store.h"

namespace elvarin::custody {

// The store start-up reconciles with: it sees only the active account.
// Enumeration answers nothing without an active account and only that
// account otherwise, so reconciliation through it never reads, deletes or
// resumes any other account's evidence, not even another account's erase
// intent. Every other decision is the base store's. The sweep, which
// assumes it sees every account, is not offered.
class ActiveAccountCustodyStore : public CustodyStore {
 public:
  using CustodyStore::CustodyStore;

  void sweep_abandoned_staging(std::optional<std::string_view> active_account_id) = delete;

 protected:
  std::vector<std::string> known_accounts(const std::optional<std::string>& active_account_id) override;
};

}  // namespace elvarin::custody
