// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/diagnostics/event_fields.h"

#include <algorithm>
#include <cmath>

namespace elvarin::core::diagnostics {
namespace {

// Holds the table of runtime-log events with the fields each may carry, and checks records against
// it. Each row pairs an event name with an array of fields, and a field either points at a
// vocabulary of permitted tokens or takes no text at all. A caller finds the row by name with
// find_event, rules out null, and passes the row to admit with the fields. admit checks the
// required fields first, then refuses the whole record at the first field that is unknown,
// repeated or holds a value outside the rules. The tables are constant, so lookups need no lock.
constexpr EventField kExportProtectedRefused[] = {{"stage", &kExportStages}, {"reason", &kExportReasons}};
// required_fields_present walks this whole array, so a field added here becomes mandatory and must
// be an integer.
constexpr EventField kPairingDenyAll[] = {{"already_transferred"}, {"cancelled"}, {"failed"}};
constexpr EventField kUploadLifecycle[] = {{"stage", &kUploadStages}, {"errno"}, {"winerror"}, {"attempt"}, {"bytes"}};
// The second error class has its own field name because admit refuses a name given twice.
constexpr EventField kUploadRetry[] = {
    {"error_class", &kErrorClasses},         {"errno"},   {"winerror"},
    {"cleanup_error_class", &kErrorClasses}, {"attempt"}, {"outcome", &kRetryOutcomes}};
// Fields without a vocabulary exclude text but do not fix the kind: "cache_hit" is accepted as a
// truth value, a number or null.
constexpr EventField kRecoveryDecision[] = {{"action", &kRecoveryActions},
                                            {"trigger", &kRecoveryTriggers},
                                            {"cache_hit"},
                                            {"transcript_status", &kTranscriptStatuses},
                                            {"transcript_pass", &kTranscriptPasses},
                                            {"identity_match"},
                                            {"has_content"},
                                            {"proof"},
                                            {"reason", &kRecoveryReasons}};
constexpr EventField kCacheClose[] = {{"stage", &kCacheCloseStages}, {"owner", &kCacheOwners}, {"errno"}, {"winerror"}};
constexpr EventField kCacheUnreadableSkipped[] = {{"count"}};
constexpr EventField kSyncFolderOpenFailed[] = {{"error_class", &kErrorClasses}};
// "recording_seconds" may be a fraction, as long as it is finite.
constexpr EventField kLiveState[] = {{"state", &kStates}, {"attempt"}, {"recording_seconds"}};
constexpr EventField kLiveSocketClosed[] = {{"close_code"}, {"attempt"}, {"recording_seconds"}};
constexpr EventField kLiveFailed[] = {{"stage", &kLiveStages},
                                      {"error_class", &kErrorClasses},
                                      {"errno"},
                                      {"winerror"},
                                      {"close_code"},
                                      {"http_status"},
                                      {"attempt"},
                                      {"terminal"}};
constexpr EventField kLiveRetry[] = {{"attempt"}, {"delay_ms"}, {"cursor_samples"}};
constexpr EventField kLiveFrames[] = {{"attempt"}, {"frames_sent"}, {"cursor_samples"}};
// Listing a field here does not make it required: a record with just "stage" and "fd" is admitted
// if its values are.
constexpr EventField kFdLifecycle[] = {{"stage", &kFdStages},
                                       {"action", &kFdActions},
                                       {"owner", &kFdOwners},
                                       {"fd"},
                                       {"generation"},
                                       {"thread_role", &kThreadRoles},
                                       {"errno"},
                                       {"winerror"},
                                       {"attempt"}};
constexpr EventField kJournalReadFailed[] = {{"state", &kJournalStates},
                                             {"stage", &kJournalReadStages},
                                             {"error_class", &kErrorClasses},
                                             {"errno"},
                                             {"winerror"},
                                             {"cleanup_error_class", &kErrorClasses},
                                             {"cleanup_errno"},
                                             {"cleanup_winerror"},
                                             {"record_offset"}};
constexpr EventField kCustodyEnrolmentFailed[] = {{"error_class", &kErrorClasses}, {"phase", &kEnrolmentPhases}};
// Vocabularies belong to the field of one event, not to the field name: "outcome" takes
// kSyncAdmissionOutcomes here but kRetryOutcomes in upload.retry.
constexpr EventField kSyncAdmission[] = {{"attempt"},
                                         {"outcome", &kSyncAdmissionOutcomes},
                                         {"reason", &kSyncAdmissionReasons},
                                         {"baseline_pending"},
                                         {"control_only"},
                                         {"control_first"},
                                         {"protection_open"},
                                         {"device_locked"}};
// "error_class" uses kSyncFailedErrorClasses here, not kErrorClasses. A token picked with
// failure_type_token must be picked against this same vocabulary, or admit may refuse the record.
constexpr EventField kSyncFailed[] = {{"stage", &kSyncFailedStages},
                                      {"error_class", &kSyncFailedErrorClasses},
                                      {"errno"},
                                      {"winerror"},
                                      {"http_status"},
                                      {"attempt"},
                                      {"reason", &kSyncFailedReasons},
                                      {"category", &kSyncFailedCategories},
                                      {"cause", &kSyncFailedCauses},
                                      {"api_code", &kApiCodes},
                                      {"pages_applied"},
                                      {"baseline_pending"}};
constexpr EventField kSyncCompleted[] = {{"attempt"},       {"mode", &kSyncCompletedModes}, {"durable_commit"},
                                         {"pages_applied"}, {"resources_applied"},          {"baseline_pending"}};
constexpr EventField kCustodyRestoreResult[] = {{"stage", &kRestoreStages},
                                                {"outcome", &kRestoreOutcomes},
                                                {"reason", &kRestoreReasons},
                                                {"pending_promotion"},
                                                {"has_material"},
                                                {"has_key_identity"},
                                                {"current"}};
// This event also has an error-class vocabulary of its own.
constexpr EventField kCustodySealingFailed[] = {{"error_class", &kSealingErrorClasses},
                                                {"operation", &kSealingOperations}};

// An event with this list is admitted only without fields, since no given name can be found in it.
constexpr std::span<const EventField> kNoFields{};

// A new event needs a field array above, or kNoFields, and a row here. Names must be unique
// because find_event returns the first match. The spans point at arrays that live as long as the
// program.
constexpr EventSpec kEvents[] = {
    {"export.protected.refused", kExportProtectedRefused},
    {"pairing.deny_all", kPairingDenyAll},
    {"pairing.deny_reset_requested", kNoFields},
    {"pairing.session_fresh_failed", kNoFields},
    {"pairing.baseline_sync_failed", kNoFields},
    {"pairing.readiness_submit_failed", kNoFields},
    {"upload.lifecycle", kUploadLifecycle},
    {"upload.retry", kUploadRetry},
    {"recovery.decision", kRecoveryDecision},
    {"cache.close", kCacheClose},
    {"cache.unreadable_skipped", kCacheUnreadableSkipped},
    {"sync.folder_open_failed", kSyncFolderOpenFailed},
    {"live.state", kLiveState},
    {"live.socket_closed", kLiveSocketClosed},
    {"live.failed", kLiveFailed},
    {"live.retry", kLiveRetry},
    {"live.frames", kLiveFrames},
    {"fd.lifecycle", kFdLifecycle},
    {"journal.read_failed", kJournalReadFailed},
    {"custody.enrolment.failed", kCustodyEnrolmentFailed},
    {"sync.admission", kSyncAdmission},
    {"sync.failed", kSyncFailed},
    {"sync.completed", kSyncCompleted},
    {"custody.restore.result", kCustodyRestoreResult},
    {"custody.sealing.failed", kCustodySealingFailed},
};

// Returns the first match as a pointer into the caller's span, so it is valid only as long as that
// span's storage.
const LogField* given(std::span<const LogField> fields, std::string_view name) noexcept {
  auto it = std::find_if(fields.begin(), fields.end(), [&](const LogField& f) { return f.name == name; });
  return it == fields.end() ? nullptr : &*it;
}

// The events whose fields are all required and of one kind.
bool required_fields_present(const EventSpec& event, std::span<const LogField> fields) noexcept {
  // The event is recognised by its name, so a rename in kEvents must be repeated here; otherwise
  // its fields would quietly become optional. An integer is demanded, although value_allowed alone
  // would also pass null or a fraction.
  if (event.name == "pairing.deny_all") {
    return std::all_of(event.fields.begin(), event.fields.end(), [&](const EventField& f) {
      const LogField* field = given(fields, f.name);
      return field != nullptr && field->value.is_integer();
    });
  }
  // Only checks that both fields are there as text. Whether the tokens belong to their
  // vocabularies is settled later by value_allowed.
  if (event.name == "export.protected.refused") {
    return std::all_of(event.fields.begin(), event.fields.end(), [&](const EventField& f) {
      const LogField* field = given(fields, f.name);
      return field != nullptr && field->value.is_text();
    });
  }
  return true;
}

bool value_allowed(const EventField& spec, const LogValue& value) noexcept {
  const auto& storage = value.storage();
  // NaN and the infinities are refused. Numbers are not compared with the field's vocabulary,
  // which governs text only.
  if (const double* number = std::get_if<double>(&storage)) return std::isfinite(*number);
  if (const std::string_view* token = std::get_if<std::string_view>(&storage)) {
    // Without a vocabulary every text is refused, so free text cannot reach the log through a
    // numeric field.
    return spec.vocabulary != nullptr && spec.vocabulary->contains(*token);
  }
  return true;  // null, truth value or integer
}

}  // namespace

std::span<const EventSpec> event_fields() noexcept { return kEvents; }

// The pointer refers to the constant table and stays valid for the life of the program. The match
// is exact, including case.
const EventSpec* find_event(std::string_view name) noexcept {
  auto it = std::find_if(std::begin(kEvents), std::end(kEvents), [&](const EventSpec& e) { return e.name == name; });
  return it == std::end(kEvents) ? nullptr : &*it;
}

bool admit(const EventSpec& event, std::span<const LogField> fields) noexcept {
  if (!required_fields_present(event, fields)) return false;
  // Looking back at earlier fields is enough to find repeats: with attempt, errno, attempt, the
  // first copy passes at i = 0 and the last one finds it at i = 2.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const LogField& field = fields[i];
    auto spec = std::find_if(event.fields.begin(), event.fields.end(),
                             [&](const EventField& f) { return f.name == field.name; });
    // The end test must come first, because value_allowed reads through the found entry.
    if (spec == event.fields.end() || !value_allowed(*spec, field.value)) return false;
    // A name given twice is outside the schema as well.
    if (given(fields.first(i), field.name) != nullptr) return false;
  }
  return true;
}

}  // namespace elvarin::core::diagnostics
