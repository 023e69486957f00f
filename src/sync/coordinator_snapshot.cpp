// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync/coordinator_snapshot.h"

namespace elvarin::sync {

CoordinatorSnapshot coordinator_snapshot(const SyncCoordinator* coordinator) noexcept {
  if (coordinator == nullptr) return {};
  // A stage outside the enumeration reads as unknown.
  const SyncStage stage = sync_stage_from_token(to_token(coordinator->diagnostic_stage)).value_or(SyncStage::kUnknown);
  return CoordinatorSnapshot{stage,
                             coordinator->diagnostic_pages_applied,
                             coordinator->diagnostic_resources_applied,
                             coordinator->diagnostic_durable_commit,
                             coordinator->diagnostic_remote_wipe,
                             coordinator->control_only(),
                             coordinator->config().sync_baseline_pending};
}

}  // namespace elvarin::sync
