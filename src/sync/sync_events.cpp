// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync/sync_events.h"

#include "core/diagnostics/runtime_logging.h"
#include "core/diagnostics/vocabulary.h"

namespace elvarin::sync {
namespace {

namespace diagnostics = core::diagnostics;

// The vocabulary's own characters, so the view outlives the argument.
std::string_view member_or(const diagnostics::Vocabulary& vocabulary, std::string_view text,
                           std::string_view fallback) noexcept {
  for (std::string_view token : vocabulary.tokens()) {
    if (token == text) return token;
  }
  return fallback;
}

template <class T>
diagnostics::LogValue value_or_null(const std::optional<T>& value) noexcept {
  if (value) return *value;
  return nullptr;
}

diagnostics::LogValue value_or_null(const EventInteger& value) noexcept { return value_or_null(value.value()); }

}  // namespace

void emit_sync_failed(const SyncFailureInfo& info, const SyncFailedCounts& counts) noexcept {
  diagnostics::LogValue api_code = nullptr;
  if (info.api_code) api_code = member_or(diagnostics::kApiCodes, *info.api_code, diagnostics::kOther);
  diagnostics::log_event(
      "sync.failed",
      {{"attempt", value_or_null(counts.attempt)},
       {"stage", member_or(diagnostics::kSyncFailedStages, to_token(info.stage), "unknown")},
       {"category", member_or(diagnostics::kSyncFailedCategories, to_token(info.category), diagnostics::kOther)},
       {"reason", member_or(diagnostics::kSyncFailedReasons, info.reason, diagnostics::kOther)},
       {"cause", member_or(diagnostics::kSyncFailedCauses, info.cause, "none")},
       {"error_class", member_or(diagnostics::kSyncFailedErrorClasses, info.error_class, diagnostics::kOther)},
       {"http_status", value_or_null(info.http_status)},
       {"api_code", api_code},
       {"errno", value_or_null(info.errno_value)},
       {"winerror", value_or_null(info.winerror)},
       {"pages_applied", value_or_null(counts.pages_applied)},
       {"baseline_pending", value_or_null(counts.baseline_pending)}});
}

void emit_sync_completed(const SyncCompleted& completed) noexcept {
  diagnostics::log_event("sync.completed",
                         {{"attempt", value_or_null(completed.attempt)},
                          {"mode", member_or(diagnostics::kSyncCompletedModes, completed.mode, diagnostics::kOther)},
                          {"pages_applied", value_or_null(completed.pages_applied)},
                          {"resources_applied", value_or_null(completed.resources_applied)},
                          {"baseline_pending", value_or_null(completed.baseline_pending)},
                          {"durable_commit", value_or_null(completed.durable_commit)}});
}

void emit_sync_admission(const SyncAdmission& admission) noexcept {
  diagnostics::log_event(
      "sync.admission",
      {{"attempt", value_or_null(admission.attempt)},
       {"outcome", member_or(diagnostics::kSyncAdmissionOutcomes, admission.outcome, diagnostics::kOther)},
       {"reason", member_or(diagnostics::kSyncAdmissionReasons, admission.reason, diagnostics::kOther)},
       {"baseline_pending", value_or_null(admission.baseline_pending)},
       {"control_only", value_or_null(admission.control_only)},
       {"control_first", value_or_null(admission.control_first)},
       {"protection_open", value_or_null(admission.protection_open)},
       {"device_locked", value_or_null(admission.device_locked)}});
}

}  // namespace elvarin::sync
