// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string_view>

namespace elvarin::sync {

// The step of a sync pass a failure happened in (the stage of "sync.failed").
enum class SyncStage {
  kSetup,
  kDeviceControl,
  kAccountBoundary,
  kContentMode,
  kRecoveryMarker,
  kAbandonedCleanup,
  kPolicy,
  kDeviceRegistration,
  kPreferences,
  kFeed,
  kCustody,
  kKeyIdentity,
  kTranscript,
  kNotes,
  kCacheWrite,
  kPrune,
  kBaselineCommit,
  kUnknown,
};

std::string_view to_token(SyncStage stage) noexcept;
// The stage a token names, or nullopt.
std::optional<SyncStage> sync_stage_from_token(std::string_view token) noexcept;

}  // namespace elvarin::sync
