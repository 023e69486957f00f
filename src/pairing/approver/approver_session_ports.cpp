// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/custody_files.h"
#include "custody/custody_operation_guard.h"
#include "pairing/approver/approver_session.h"

namespace elvarin::pairing {

// Adapts a custody store and the process-wide operation guard to the callback structs the approver
// session works through. The custody callbacks share ownership of the store, so it lives as long
// as a copy of them does. A lease leaves acquire as a bare number and goes back through release,
// which rebuilds the token from it.
ApproverCustody custody_port(std::shared_ptr<custody::CustodyStore> store,
                             std::function<std::optional<std::string>()> active_account) {
  ApproverCustody port;
  port.read_record = [store](const std::string& account_id) {
    return store->read_record(account_id, custody::CustodyPurpose::RECOVERY);
  };
  port.admits = [store, active = std::move(active_account)](const std::string& account_id) {
    // A missing callback, no active account or a different one refuses before the disk is read.
    if (!active || active() != account_id) return false;
    const custody::CustodyFiles files(store->checkpoints_folder());
    const std::optional<core::FolderFd> folder = files.open_account(account_id);
    // With no account folder there can be no erase intent, so the account is admitted.
    return !folder || !custody::CustodyFiles::kind_of(*folder, custody::CustodyFiles::kEraseIntentName);
  };
  port.replace = [store](const custody::CustodyRecord& expected, const custody::CustodyRecord& replacement) {
    store->replace(expected, replacement);
  };
  return port;
}

ApproverOperationGuard process_operation_guard() {
  ApproverOperationGuard guard;
  guard.acquire = [](const std::string& account_id, std::string_view operation) -> std::optional<std::uint64_t> {
    const std::optional<custody::LeaseToken> token = custody::default_operation_guard().acquire(account_id, operation);
    if (!token) return std::nullopt;
    return token->serial;
  };
  guard.release = [](const std::string& account_id, std::uint64_t lease) {
    custody::default_operation_guard().release(account_id, custody::LeaseToken{lease});
  };
  return guard;
}

}  // namespace elvarin::pairing
