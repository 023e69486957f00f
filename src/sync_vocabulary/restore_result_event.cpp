// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync_vocabulary/restore_result_event.h"

#include "core/diagnostics/runtime_logging.h"
#include "core/diagnostics/vocabulary.h"

namespace elvarin::sync {
namespace {

namespace diagnostics = core::diagnostics;

std::string_view reduced_reason(const std::optional<RestoreReason>& reason) noexcept {
  if (!reason) return "none";
  if (diagnostics::kRestoreReasons.contains(reason->text)) return reason->text;
  return reason->restoration_refusal ? "refused" : diagnostics::kOther;
}

diagnostics::LogValue flag(const std::optional<bool>& value) noexcept {
  if (value) return *value;
  return nullptr;
}

}  // namespace

void emit_restore_result(const RestoreResultFields& fields) noexcept {
  const std::string_view stage =
      diagnostics::kRestoreStages.contains(fields.stage) ? fields.stage : diagnostics::kOther;
  const std::string_view outcome =
      diagnostics::kRestoreOutcomes.contains(fields.outcome) ? fields.outcome : diagnostics::kOther;
  diagnostics::log_event("custody.restore.result", {{"stage", stage},
                                                    {"outcome", outcome},
                                                    {"reason", reduced_reason(fields.reason)},
                                                    {"pending_promotion", flag(fields.pending_promotion)},
                                                    {"has_material", flag(fields.has_material)},
                                                    {"has_key_identity", flag(fields.has_key_identity)},
                                                    {"current", flag(fields.current)}});
}

}  // namespace elvarin::sync
