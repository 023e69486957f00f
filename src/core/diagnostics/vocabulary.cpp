// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/diagnostics/vocabulary.h"

#include <algorithm>

#include "core/diagnostics/failure_types.h"

namespace elvarin::core::diagnostics {

// Defines the closed word lists for log fields and the lookup that tests a token against one of
// them. The lookup compares whole tokens byte for byte from the front of the list, so the order of
// entries never changes the answer, and the longest list, kSyncFailedReasonTokens with 49 entries,
// costs at most 49 comparisons. The arrays are private to this file; the Vocabulary constants at
// the end make them usable elsewhere. A new word needs one array entry, while a new list needs an
// array and a constant.
bool Vocabulary::contains(std::string_view token) const noexcept {
  return std::find(tokens_.begin(), tokens_.end(), token) != tokens_.end();
}

namespace {

using namespace failure_token;

// There is no catch-all word here, so a new export stage needs its own entry before contains()
// accepts it.
constexpr std::string_view kExportStageTokens[] = {"store", "picker", "record", "worker", "capture", "publish"};
// This list has no "other" either: a reason that is not listed is simply not found, and a caller
// has to choose one of these five.
constexpr std::string_view kExportReasonTokens[] = {"failed", "refused", "cancelled", "unavailable", "authority_lost"};
// Spelling has to match exactly: "digest_start" is found, while "digest-start", "Digest_start" and
// the bare "digest" are not.
constexpr std::string_view kUploadStageTokens[] = {"digest_start", "digest_end", "chunks_acked", "batch_admitted",
                                                   "upload_complete"};
constexpr std::string_view kRetryOutcomeTokens[] = {"failed", "skipped", "succeeded"};
constexpr std::string_view kRecoveryActionTokens[] = {"retry", "retain", "discard"};
// "retry" is also a recovery action, but the two lists are searched apart: "auto_offer" is a
// trigger only, and "retain" is an action only.
constexpr std::string_view kRecoveryTriggerTokens[] = {"retry", "auto_offer", "explicit_discard", "processing_failure"};
// Close pairs are separate entries, such as "cleanup_failed" and "cleanup_pending", or
// "final_pending" and "final_confirmed". A caller has to pick the exact one, since "cleanup" or
// "final" alone is not found here.
constexpr std::string_view kRecoveryReasonTokens[] = {
    "retention",       "user_kept",          "save_failed",           "proof_absent",   "readers_busy",
    "final_pending",   "attempt_failed",     "cleanup_failed",        "user_confirmed", "cleanup_pending",
    "final_confirmed", "recovery_requested", "user_override_no_proof"};
// "streaming" and "unknown" are valid both as a status and as a pass, but "final" is only a status
// and "batch" only a pass. The fallback word in both lists is "unknown", so "other" is not found
// in either.
constexpr std::string_view kTranscriptStatusTokens[] = {"final",   "failed",    "expired",
                                                        "pending", "streaming", "unknown"};
constexpr std::string_view kTranscriptPassTokens[] = {"batch", "streaming", "unknown"};
// A list of one entry still restricts its field: any other stage, for example "save_start", is not
// found.
constexpr std::string_view kCacheCloseStageTokens[] = {"save_end"};
constexpr std::string_view kCacheOwnerTokens[] = {"meeting_cache"};
// These share no word with kJournalStateTokens. The "sealed" state that log_sealed_read_failure()
// sends is in that list and would not be found in this one.
constexpr std::string_view kStateTokens[] = {"idle",         "connecting",  "live",
                                             "reconnecting", "unavailable", "session_lost"};
constexpr std::string_view kLiveStageTokens[] = {"handshake", "send", "frames", "receive"};
// "open" and "cleanup_close" are also journal read stages, but "record_read" is listed only here;
// the journal list has the shorter "read" instead. Moving a stage name from one field to the other
// therefore needs a check against both lists.
constexpr std::string_view kFdStageTokens[] = {"open",
                                               "fdopen",
                                               "mkstemp",
                                               "raw_close",
                                               "record_read",
                                               "record_scan",
                                               "channel_open",
                                               "stream_close",
                                               "channel_close",
                                               "cleanup_close",
                                               "manifest_read",
                                               "directory_fsync",
                                               "manifest_installed",
                                               "manifest_temporary"};
// "close" and "close_failed" are separate entries, so a log line can tell a failed close from an
// ordinary one.
constexpr std::string_view kFdActionTokens[] = {"open", "close", "transfer", "close_failed"};
// The cache has its own owner list: "meeting_cache" is found there and not among these six.
constexpr std::string_view kFdOwnerTokens[] = {"abandoned_write",     "journal_channel",  "journal_manifest",
                                               "journal_record_read", "note_styles_save", "vocabulary_save"};
constexpr std::string_view kThreadRoleTokens[] = {"ui", "sync", "worker", "capture"};
constexpr std::string_view kJournalStateTokens[] = {"open", "sealed", "discarding"};
// log_sealed_read_failure() sends "read" as its stage although no file was touched, so the entry
// serves more than reads from disk. Removing it would leave that call with a stage this list does
// not know.
constexpr std::string_view kJournalReadStageTokens[] = {"aead",  "open",  "read",   "seek",
                                                        "fstat", "lstat", "header", "cleanup_close"};
constexpr std::string_view kEnrolmentPhaseTokens[] = {"prepare", "reveal", "confirm"};
// "started" and "other" are repeated in the reason list below, so both fields can carry the same
// word. "coalesced" and "blocked" are outcomes only; a request with one of those needs its reason
// from the other entries, for example "blocked" with "shutdown".
constexpr std::string_view kSyncAdmissionOutcomeTokens[] = {"started", "coalesced", "blocked", "other"};
constexpr std::string_view kSyncAdmissionReasonTokens[] = {"started",
                                                           "shutdown",
                                                           "setup_failed",
                                                           "sync_running",
                                                           "update_launch",
                                                           "vault_failure",
                                                           "restore_verifying",
                                                           "restore_reservation",
                                                           "device_credential_read_failed",
                                                           "no_session_no_device_credential",
                                                           "other"};
// The fallback for a stage is "unknown", while the category, cause and reason lists that follow
// use "other". Code that fills all four fields cannot use one fallback word for them.
constexpr std::string_view kSyncFailedStageTokens[] = {"setup",
                                                       "device_control",
                                                       "account_boundary",
                                                       "content_mode",
                                                       "recovery_marker",
                                                       "abandoned_cleanup",
                                                       "policy",
                                                       "device_registration",
                                                       "preferences",
                                                       "feed",
                                                       "custody",
                                                       "key_identity",
                                                       "transcript",
                                                       "notes",
                                                       "cache_write",
                                                       "prune",
                                                       "baseline_commit",
                                                       "unknown"};
// "custody" is also a sync stage. The same word in two fields is harmless, because each list is
// searched on its own.
constexpr std::string_view kSyncFailedCategoryTokens[] = {"network", "server_refused", "local_storage", "custody",
                                                          "other"};
// Each cause except "none" is also listed as a sync failure reason. A cause can thus be reused as
// the reason unless it is "none", which the reason list does not hold.
constexpr std::string_view kSyncFailedCauseTokens[] = {"api_error", "transport", "malformed_response", "none", "other"};
// Seventeen general words are followed by three groups of 13, 12 and 7 that carry a prefix. The
// prefix is part of the token and sometimes the only difference: "custody_storage_failure" and
// "integrity_storage_failure" are both listed, as are the two "account_mismatch" forms, while the
// bare "storage_failure" is not found here. A reason taken from another component needs its prefix
// added before the lookup.
constexpr std::string_view kSyncFailedReasonTokens[] = {
    // general
    "api_error", "transport", "malformed_response", "os_error", "resource_limit", "pagination_limit",
    "pagination_repeat", "style_row_rejected", "policy_marker_absent", "remote_wipe_unenforceable", "key_lookup_failed",
    "key_identity_absent", "vault_unavailable", "vault_interaction_required", "sealed_declaration_refused",
    "sealed_integrity_error", "other",
    // custody
    "custody_locked", "custody_corrupt", "custody_missing", "custody_ambiguous", "custody_tombstone",
    "custody_record_absent", "custody_record_changed", "custody_domain_conflict", "custody_material_absent",
    "custody_storage_failure", "custody_account_mismatch", "custody_pending_promotion", "custody_invalid_account_id",
    // envelope
    "envelope_invalid", "envelope_malformed", "envelope_too_large", "envelope_bad_length", "envelope_ctx_mismatch",
    "envelope_decrypt_failed", "envelope_unsupported_alg", "envelope_identity_mismatch", "envelope_unsupported_suite",
    "envelope_recipient_mismatch", "envelope_unsupported_version", "envelope_recipient_cardinality",
    // integrity
    "integrity_corrupt_latch", "integrity_mode_rollback", "integrity_storage_failure", "integrity_account_mismatch",
    "integrity_plaintext_content", "integrity_invalid_observation", "integrity_observation_pending"};
// contains() never turns an unlisted code into "other"; it returns false, and a caller that wants
// the fallback has to substitute that word itself. Short codes do not cover longer ones:
// "conflict" and "two_factor_conflict" are two entries.
constexpr std::string_view kApiCodeTokens[] = {"conflict",
                                               "internal",
                                               "forbidden",
                                               "malformed",
                                               "not_found",
                                               "rate_limited",
                                               "unauthorized",
                                               "token_expired",
                                               "quota_exceeded",
                                               "invalid_request",
                                               "sealing_disabled",
                                               "step_up_required",
                                               "payload_too_large",
                                               "key_not_registered",
                                               "sealing_incomplete",
                                               "sealing_ineligible",
                                               "billing_unavailable",
                                               "sealing_not_started",
                                               "subscription_exists",
                                               "two_factor_conflict",
                                               "provider_unavailable",
                                               "no_stripe_subscription",
                                               "two_factor_unavailable",
                                               "billing_not_purchasable",
                                               "mfa_enrollment_required",
                                               "sealed_v2_ready_refused",
                                               "two_factor_code_invalid",
                                               "subscription_bound_elsewhere",
                                               "two_factor_enrollment_expired",
                                               "other"};
// A mode outside the first three has to be given as "other" to be found.
constexpr std::string_view kSyncCompletedModeTokens[] = {"account", "control_only", "remote_wipe", "other"};
constexpr std::string_view kRestoreStageTokens[] = {"resume", "install", "current_probe", "identity_repair", "other"};
// "confirmed", "not_confirmed" and "not_yet_confirmed" are three different outcomes, and so are
// "attached" and "not_attached". Since all of them pass the lookup, mixing them up would not be
// caught here and would show only as a misleading log.
constexpr std::string_view kRestoreOutcomeTokens[] = {"idle",
                                                      "in_progress",
                                                      "attached",
                                                      "not_attached",
                                                      "restored",
                                                      "confirmed",
                                                      "not_confirmed",
                                                      "not_yet_confirmed",
                                                      "refused",
                                                      "revoked",
                                                      "erased_subject",
                                                      "probe_failed",
                                                      "not_available",
                                                      "eligible_words",
                                                      "eligible_pairing",
                                                      "blocked_ambiguous",
                                                      "skipped_local",
                                                      "skipped_key_status",
                                                      "other"};
// These words are not interchangeable with the sync failure reasons: this list has "locked",
// "corrupt" and "missing" where that one has "custody_locked", "custody_corrupt" and
// "custody_missing". Within this list "locked" and "vault_locked" are separate reasons too.
// "refused" is both an outcome and a reason.
constexpr std::string_view kRestoreReasonTokens[] = {"none",
                                                     "locked",
                                                     "corrupt",
                                                     "missing",
                                                     "offline",
                                                     "refused",
                                                     "stale_blob",
                                                     "key_mismatch",
                                                     "vault_locked",
                                                     "record_changed",
                                                     "sign_in_needed",
                                                     "domain_conflict",
                                                     "storage_failure",
                                                     "boundary_changed",
                                                     "no_recovery_blob",
                                                     "vault_unavailable",
                                                     "invalid_account_id",
                                                     "key_not_registered",
                                                     "server_unavailable",
                                                     "response_unreadable",
                                                     "unsupported_version",
                                                     "local_custody_present",
                                                     "other"};
// "seal_account" and "seal_objects" are separate operations, and there is no bare "seal" to fall
// back on; an operation without an entry has to be sent as "other".
constexpr std::string_view kSealingOperationTokens[] = {"refresh",       "seal_account",         "seal_objects",
                                                        "start_sealing", "mark_sealed_v2_ready", "other"};

// The platform kinds shared by every error-class vocabulary.
#define ELVARIN_PLATFORM_FAILURE_KINDS                                                                  \
  kOsError, kTlsError, kAuthenticationTagMismatch, kInvalidValue, kRuntimeError, kTimeout, kBrokenPipe, \
      kConnectionError, kConnectionReset, kConnectionAborted, kConnectionRefused, kWebSocketProtocolError

// The macro expands to twelve constants, so this list has 15 entries: two recording kinds, the
// twelve shared ones and kOther. The names come from failure_token, which keeps the spelling in
// one place.
constexpr std::string_view kErrorClassTokens[] = {kRecordingBusyError, kRecordingCorruptError,
                                                  ELVARIN_PLATFORM_FAILURE_KINDS, kOther};
// Repeats the 15 entries of kErrorClassTokens and adds four for custody and the key vault, 19 in
// all. A kind added to the macro reaches all three error-class lists at once; one written directly
// into an array reaches only that array.
constexpr std::string_view kSealingErrorClassTokens[] = {
    kRecordingBusyError, kRecordingCorruptError, ELVARIN_PLATFORM_FAILURE_KINDS, kOther,
    kCustodyError,       kKeyVaultError,         kKeyVaultUnavailable,           kKeyVaultInteractionRequired};
// Repeats the 19 sealing entries and adds twelve more, 31 in all. The three lists nest: an entry
// of a smaller one has to be in the larger ones too, but not the reverse, as kCustodyError is
// missing from the first and kHttpTransport from the first two. Keep that order when adding a kind
// by hand.
constexpr std::string_view kSyncFailedErrorClassTokens[] = {kRecordingBusyError,
                                                            kRecordingCorruptError,
                                                            ELVARIN_PLATFORM_FAILURE_KINDS,
                                                            kOther,
                                                            kCustodyError,
                                                            kKeyVaultError,
                                                            kKeyVaultUnavailable,
                                                            kKeyVaultInteractionRequired,
                                                            kElvarinApiError,
                                                            kEnvelopeError,
                                                            kIntegrityRefusal,
                                                            kMalformedSealedResponse,
                                                            kSealedDeclarationRefusal,
                                                            kSealedContentIntegrityError,
                                                            kMissingKey,
                                                            kWrongType,
                                                            kMissingMember,
                                                            kTextDecoding,
                                                            kHttpTransport,
                                                            kNotAnError};

#undef ELVARIN_PLATFORM_FAILURE_KINDS

}  // namespace

// constinit makes the compiler reject a definition that would need code at start-up, so these
// objects are ready before any dynamic initializer runs. The arrays have static storage and last
// as long as the process.
constinit const Vocabulary kExportStages{kExportStageTokens};
// Each constant has to name its own array. The arrays differ only in length and content, so a
// wrong name would still compile and the field would be tested against the wrong words.
constinit const Vocabulary kExportReasons{kExportReasonTokens};
constinit const Vocabulary kUploadStages{kUploadStageTokens};
constinit const Vocabulary kRetryOutcomes{kRetryOutcomeTokens};
constinit const Vocabulary kRecoveryActions{kRecoveryActionTokens};
constinit const Vocabulary kRecoveryTriggers{kRecoveryTriggerTokens};
constinit const Vocabulary kRecoveryReasons{kRecoveryReasonTokens};
constinit const Vocabulary kTranscriptStatuses{kTranscriptStatusTokens};
constinit const Vocabulary kTranscriptPasses{kTranscriptPassTokens};
constinit const Vocabulary kCacheCloseStages{kCacheCloseStageTokens};
constinit const Vocabulary kCacheOwners{kCacheOwnerTokens};
constinit const Vocabulary kStates{kStateTokens};
constinit const Vocabulary kLiveStages{kLiveStageTokens};
constinit const Vocabulary kFdStages{kFdStageTokens};
constinit const Vocabulary kFdActions{kFdActionTokens};
constinit const Vocabulary kFdOwners{kFdOwnerTokens};
constinit const Vocabulary kThreadRoles{kThreadRoleTokens};
// Kept apart from kStates: both hold states, but "live" is found only there and "open" only here.
constinit const Vocabulary kJournalStates{kJournalStateTokens};
constinit const Vocabulary kJournalReadStages{kJournalReadStageTokens};
constinit const Vocabulary kEnrolmentPhases{kEnrolmentPhaseTokens};
constinit const Vocabulary kSyncAdmissionOutcomes{kSyncAdmissionOutcomeTokens};
constinit const Vocabulary kSyncAdmissionReasons{kSyncAdmissionReasonTokens};
constinit const Vocabulary kSyncFailedStages{kSyncFailedStageTokens};
constinit const Vocabulary kSyncFailedCategories{kSyncFailedCategoryTokens};
constinit const Vocabulary kSyncFailedCauses{kSyncFailedCauseTokens};
// Holds 49 reasons against the five causes of kSyncFailedCauses, so a cause gives the coarse
// answer and a reason the detailed one.
constinit const Vocabulary kSyncFailedReasons{kSyncFailedReasonTokens};
constinit const Vocabulary kApiCodes{kApiCodeTokens};
constinit const Vocabulary kSyncCompletedModes{kSyncCompletedModeTokens};
constinit const Vocabulary kRestoreStages{kRestoreStageTokens};
constinit const Vocabulary kRestoreOutcomes{kRestoreOutcomeTokens};
constinit const Vocabulary kRestoreReasons{kRestoreReasonTokens};
constinit const Vocabulary kSealingOperations{kSealingOperationTokens};
// log_sealed_read_failure() passes this set to failure_type_token(). It is the narrowest of the
// three, without the custody and key vault classes.
constinit const Vocabulary kErrorClasses{kErrorClassTokens};
constinit const Vocabulary kSealingErrorClasses{kSealingErrorClassTokens};
// The widest error-class set. A class such as kMissingKey or kTextDecoding is listed here only, so
// choosing one of the narrower sets for a sync failure would lose that detail.
constinit const Vocabulary kSyncFailedErrorClasses{kSyncFailedErrorClassTokens};

}  // namespace elvarin::core::diagnostics
