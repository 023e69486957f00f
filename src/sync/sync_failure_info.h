// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "sync/failure_category.h"
#include "sync_vocabulary/sync_stage.h"

namespace elvarin::sync {

// The closed, content-free account of one sync failure: every text is a
// token of its "sync.failed" vocabulary, so the record may be logged and
// kept as the coordinator's last failure as it is.
struct SyncFailureInfo {
  SyncStage stage = SyncStage::kUnknown;
  FailureCategory category = FailureCategory::kOther;
  std::string reason = "other";
  std::string cause = "none";
  std::string error_class = "other";
  std::optional<std::int64_t> http_status;
  std::optional<std::string> api_code;
  std::optional<int> errno_value;
  std::optional<int> winerror;  // Windows only; always none here

  friend bool operator==(const SyncFailureInfo&, const SyncFailureInfo&) = default;
};

// Prints every field (all of them tokens or numbers).
void PrintTo(const SyncFailureInfo& info, std::ostream* out);

}  // namespace elvarin::sync
