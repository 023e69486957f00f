// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/active_account_custody_store.h"

namespace elvarin::custody {

// Answers from the argument alone: an empty list without an active account, otherwise a list of
// just that account.
std::vector<std::string> ActiveAccountCustodyStore::known_accounts(
    const std::optional<std::string>& active_account_id) {
  if (!active_account_id) return {};
  return {*active_account_id};
}

}  // namespace elvarin::custody
