// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/reconciliation.h"

#include <algorithm>

namespace elvarin::custody {

// Derives readiness from the stored outcomes at each call, so there is no separate flag to keep in
// step.
bool Reconciliation::ready() const noexcept {
  return std::none_of(outcomes.begin(), outcomes.end(), [](const ReconciledInstall& install) {
    return install.outcome == InstallOutcome::UNKNOWN_COMMIT;
  });
}

}  // namespace elvarin::custody
