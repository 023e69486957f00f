// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync_vocabulary/sync_stage.h"

#include <array>
#include <utility>

namespace elvarin::sync {
namespace {

constexpr std::array<std::pair<SyncStage, std::string_view>, 18> kTokens = {{
    {SyncStage::kSetup, "setup"},
    {SyncStage::kDeviceControl, "device_control"},
    {SyncStage::kAccountBoundary, "account_boundary"},
    {SyncStage::kContentMode, "content_mode"},
    {SyncStage::kRecoveryMarker, "recovery_marker"},
    {SyncStage::kAbandonedCleanup, "abandoned_cleanup"},
    {SyncStage::kPolicy, "policy"},
    {SyncStage::kDeviceRegistration, "device_registration"},
    {SyncStage::kPreferences, "preferences"},
    {SyncStage::kFeed, "feed"},
    {SyncStage::kCustody, "custody"},
    {SyncStage::kKeyIdentity, "key_identity"},
    {SyncStage::kTranscript, "transcript"},
    {SyncStage::kNotes, "notes"},
    {SyncStage::kCacheWrite, "cache_write"},
    {SyncStage::kPrune, "prune"},
    {SyncStage::kBaselineCommit, "baseline_commit"},
    {SyncStage::kUnknown, "unknown"},
}};

}  // namespace

std::string_view to_token(SyncStage stage) noexcept {
  for (const auto& [value, token] : kTokens) {
    if (value == stage) return token;
  }
  return "unknown";
}

std::optional<SyncStage> sync_stage_from_token(std::string_view token) noexcept {
  for (const auto& [value, name] : kTokens) {
    if (name == token) return value;
  }
  return std::nullopt;
}

}  // namespace elvarin::sync
