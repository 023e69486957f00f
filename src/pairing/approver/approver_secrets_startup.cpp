// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/approver/approver_secrets_startup.h"

#include <utility>

#include "core/error.h"
#include "custody/custody_startup.h"

namespace elvarin::pairing {

ApproverSecretsStartup::ApproverSecretsStartup(std::shared_ptr<ApproverSecrets> store, OnScan on_scan)
    : store_(std::move(store)), on_scan_(std::move(on_scan)) {
  if (!store_ || !on_scan_) throw core::ValueError("The approver start-up needs a store and a scan callback.");
}

void ApproverSecretsStartup::register_on(custody::CustodyStartup& startup) const {
  // Copies, so the hook outlives this object.
  startup.register_hook(std::string(kHookName), [self = *this](const std::optional<std::string>& account_id) {
    self.after_reconcile(account_id);
  });
}

void ApproverSecretsStartup::after_reconcile(const std::optional<std::string>& active_account_id) const {
  store_->complete_pending_cleanup();
  on_scan_(active_account_id, store_->startup_scan());
}

}  // namespace elvarin::pairing
