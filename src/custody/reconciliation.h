// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "custody/custody_vocabulary.h"

namespace elvarin::custody {

// One account's result of start-up reconciliation.
struct ReconciledInstall {
  std::string account_id;
  std::optional<std::string> session_id;
  InstallOutcome outcome = InstallOutcome::DISCARDED;
  std::optional<CustodyFailure> failure;

  friend bool operator==(const ReconciledInstall&, const ReconciledInstall&) = default;
};

// Every account's result, in reconciliation order. Until it is ready no
// start-up hook and no custody-dependent work may run.
struct Reconciliation {
  std::vector<ReconciledInstall> outcomes;

  // True when no outcome is "unknown_commit"; an empty reconciliation is ready.
  bool ready() const noexcept;

  friend bool operator==(const Reconciliation&, const Reconciliation&) = default;
};

}  // namespace elvarin::custody
