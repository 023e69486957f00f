// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>

#include "sync/sync_coordinator.h"
#include "sync_vocabulary/sync_stage.h"

namespace elvarin::sync {

// What the window's sync worker reads of a pass to classify and report it;
// every member is none when there was no coordinator to read.
struct CoordinatorSnapshot {
  SyncStage stage = SyncStage::kUnknown;
  std::optional<std::int64_t> pages_applied;
  std::optional<std::int64_t> resources_applied;
  std::optional<bool> durable_commit;
  std::optional<bool> remote_wipe;
  std::optional<bool> control_only;
  std::optional<bool> baseline_pending;  // the configuration's marker

  friend bool operator==(const CoordinatorSnapshot&, const CoordinatorSnapshot&) = default;
};

// The coordinator's diagnostics, its control-only setting and the baseline
// marker; a null coordinator gives the empty snapshot. Never throws. Read
// on the thread that runs the pass.
CoordinatorSnapshot coordinator_snapshot(const SyncCoordinator* coordinator) noexcept;

}  // namespace elvarin::sync
