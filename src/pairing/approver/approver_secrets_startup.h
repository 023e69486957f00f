// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pairing/approver/approver_secrets.h"

namespace elvarin::custody {
class CustodyStartup;
}

namespace elvarin::pairing {

// The approver store's custody start-up hook: after a ready reconciliation
// it finishes pending account wipes, then hands the active account and
// every row under the root to `on_scan`. The pairing controller's own
// start-up scan does this work; this is its form as a custody hook.
//
// Thread: the custody start-up's (its reconcile worker).
class ApproverSecretsStartup {
 public:
  using OnScan =
      std::function<void(const std::optional<std::string>& active_account_id, std::vector<ApproverScanEntry> rows)>;
  static constexpr std::string_view kHookName = "pairing_approver";

  ApproverSecretsStartup(std::shared_ptr<ApproverSecrets> store, OnScan on_scan);

  void register_on(custody::CustodyStartup& startup) const;
  void after_reconcile(const std::optional<std::string>& active_account_id) const;

 private:
  std::shared_ptr<ApproverSecrets> store_;
  OnScan on_scan_;
};

}  // namespace elvarin::pairing
