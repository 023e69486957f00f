// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/restore_result_log.h"

#include <vector>

#include "core/diagnostics/runtime_logging.h"
#include "core/diagnostics/vocabulary.h"
#include "custody/restoration_vocabulary.h"

namespace elvarin::custody {
namespace {

namespace diagnostics = core::diagnostics;

bool is_refusal_token(std::string_view text) {
  for (int value = 0;; ++value) {
    const std::string_view token = to_token(static_cast<RestorationRefusal>(value));
    if (token.empty()) return false;
    if (token == text) return true;
  }
}

std::string_view reduced_reason(const std::optional<std::string_view>& reason) {
  if (!reason) return "none";
  if (diagnostics::kRestoreReasons.contains(*reason)) return *reason;
  return is_refusal_token(*reason) ? "refused" : diagnostics::kOther;
}

}  // namespace

void emit_restore_result(const RestoreResult& result) noexcept {
  try {
    std::vector<diagnostics::LogField> fields;
    fields.push_back(
        {"stage", diagnostics::kRestoreStages.contains(result.stage) ? result.stage : diagnostics::kOther});
    fields.push_back(
        {"outcome", diagnostics::kRestoreOutcomes.contains(result.outcome) ? result.outcome : diagnostics::kOther});
    fields.push_back({"reason", reduced_reason(result.reason)});
    const auto flag = [&fields](std::string_view name, const std::optional<bool>& value) {
      if (value) fields.push_back({name, *value});
    };
    flag("pending_promotion", result.pending_promotion);
    flag("has_material", result.has_material);
    flag("has_key_identity", result.has_key_identity);
    flag("current", result.current);
    diagnostics::log_event("custody.restore.result", fields);
  } catch (...) {
    // Diagnostics never reach the caller; the line is simply lost.
  }
}

}  // namespace elvarin::custody
