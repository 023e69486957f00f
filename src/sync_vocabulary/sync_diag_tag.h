// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "sync_vocabulary/sync_stage.h"

namespace elvarin::sync {

// The diagnostic marker a sync failure carries: every field already
// coerced to its closed vocabulary, so reading it never reveals content.
struct SyncDiagTag final : core::ErrorMarker {
  std::optional<std::string> reason;
  std::optional<SyncStage> stage;
  std::optional<std::int64_t> http_status;
  std::optional<std::string> api_code;
  std::string cause = "none";
};

struct TagFields {
  std::optional<std::string_view> reason;
  std::optional<SyncStage> stage;
  std::optional<std::int64_t> http_status;
  std::optional<std::string_view> api_code;
  std::string_view cause = "none";
};

// Attaches the marker (reasons and API codes outside their vocabularies
// become "other", causes "none") and answers the same failure. A failure
// that is not one of ours cannot carry a marker and is left untouched.
// Never throws.
std::exception& tag(std::exception& failure, const TagFields& fields) noexcept;

// The marker the failure carries, or null.
const SyncDiagTag* sync_diag_tag(const std::exception& failure) noexcept;

}  // namespace elvarin::sync
