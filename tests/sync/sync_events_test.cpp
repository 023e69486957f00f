// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync/sync_events.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "api_errors/problem_errors.h"
#include "core/diagnostics/vocabulary.h"
#include "core/error.h"
#include "sync/classify.h"
#include "sync/log_capture.h"
#include "sync_vocabulary/restore_result_event.h"
#include "sync_vocabulary/sealing_failure_fields.h"
#include "sync_vocabulary/sync_diag_tag.h"

namespace elvarin::sync {
namespace {

namespace diagnostics = core::diagnostics;
using Json = nlohmann::ordered_json;

static_assert(!std::is_constructible_v<EventInteger, bool>, "a truth value is not a count");

class SyncEventsTest : public LogCapture {};

TEST_F(SyncEventsTest, FailedWritesTheClassifiedRecordInTheEventsOrder) {
  core::RuntimeError failure("a message that never reaches the log");
  failure.set_cause(std::make_exception_ptr(core::OSError("neither does this", ENOSPC)));
  tag(failure, {.reason = "os_error", .stage = SyncStage::kRecoveryMarker});
  emit_sync_failed(classify(failure, SyncStage::kFeed), {.attempt = 3, .pages_applied = 2, .baseline_pending = true});
  EXPECT_EQ(only_new_record().dump(),
            R"({"event":"sync.failed","stage":"recovery_marker","error_class":"RuntimeError","errno":28,)"
            R"("winerror":null,"http_status":null,"attempt":3,"reason":"os_error","category":"local_storage",)"
            R"("cause":"none","api_code":null,"pages_applied":2,"baseline_pending":true})");

  emit_sync_failed(classify(api::InternalError("internal", 503), SyncStage::kFeed), {});
  const Json backend = only_new_record();
  EXPECT_EQ(backend["http_status"], 503);
  EXPECT_EQ(backend["api_code"], "internal");
  EXPECT_EQ(backend["error_class"], "ElvarinAPIError");
  EXPECT_TRUE(backend["attempt"].is_null());
}

TEST_F(SyncEventsTest, TextsOutsideTheirVocabulariesAreCoercedNotDropped) {
  SyncFailureInfo made;
  made.reason = "the server said: no";
  made.cause = "because";
  made.error_class = "std::bad_alloc";
  made.api_code = "Internal";
  emit_sync_failed(made, {});
  const Json failed = only_new_record();
  EXPECT_EQ(failed["reason"], "other");
  EXPECT_EQ(failed["cause"], "none");
  EXPECT_EQ(failed["error_class"], "other");
  EXPECT_EQ(failed["api_code"], "other");
  EXPECT_EQ(failed["stage"], "unknown");

  emit_sync_completed({.attempt = 1, .mode = "full", .durable_commit = false});
  EXPECT_EQ(only_new_record().dump(),
            R"({"event":"sync.completed","attempt":1,"mode":"other","durable_commit":false,"pages_applied":null,)"
            R"("resources_applied":null,"baseline_pending":null})");

  emit_sync_admission({.attempt = 4, .outcome = "maybe", .reason = "because", .control_first = true});
  EXPECT_EQ(only_new_record().dump(),
            R"({"event":"sync.admission","attempt":4,"outcome":"other","reason":"other","baseline_pending":null,)"
            R"("control_only":null,"control_first":true,"protection_open":null,"device_locked":null})");
}

TEST_F(SyncEventsTest, RestoreResultReducesItsReason) {
  struct Row {
    std::optional<RestoreReason> reason;
    const char* written;
  };
  const Row rows[] = {
      {std::nullopt, "none"},
      {RestoreReason{"stale_blob", true}, "stale_blob"},
      {RestoreReason{"words_mismatch", true}, "refused"},
      {RestoreReason{"words_mismatch", false}, "other"},
      {RestoreReason{"vault_locked", false}, "vault_locked"},
  };
  for (const Row& row : rows) {
    emit_restore_result({.stage = "install", .outcome = "restored", .reason = row.reason});
    EXPECT_EQ(only_new_record()["reason"], row.written);
  }
  emit_restore_result({.stage = "upgrade", .outcome = "done", .reason = std::nullopt, .has_material = true});
  EXPECT_EQ(only_new_record().dump(),
            R"({"event":"custody.restore.result","stage":"other","outcome":"other","reason":"none",)"
            R"("pending_promotion":null,"has_material":true,"has_key_identity":null,"current":null})");
}

using Tokens = std::vector<std::string_view>;

// Each vocabulary these events carry, as the log's readers expect it, with the
// emitter that writes one of its tokens in one field.
struct VocabularyRow {
  const char* name;
  Tokens tokens;
  const diagnostics::Vocabulary* vocabulary;
  std::function<void(std::string_view)> emit;
  const char* field;
};

// One record of each kind carrying the token in the named field.
void failed_with(std::function<void(SyncFailureInfo&)> set) {
  SyncFailureInfo info;
  set(info);
  emit_sync_failed(info, {});
}

const Tokens kPlatformKinds = {"OSError",
                               "SSLError",
                               "InvalidTag",
                               "ValueError",
                               "RuntimeError",
                               "TimeoutError",
                               "BrokenPipeError",
                               "ConnectionError",
                               "WebSocketProtocolError",
                               "ConnectionResetError",
                               "ConnectionAbortedError",
                               "ConnectionRefusedError"};

Tokens with(Tokens base, const Tokens& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

std::vector<VocabularyRow> vocabulary_rows() {
  const Tokens sealing_classes =
      with(kPlatformKinds, {"other", "CustodyError", "KeyVaultError", "RecordingBusyError", "KeyVaultUnavailable",
                            "RecordingCorruptError", "KeyVaultInteractionRequired"});
  return {
      {"sync failed reasons",
       {"api_error",
        "custody_account_mismatch",
        "custody_ambiguous",
        "custody_corrupt",
        "custody_domain_conflict",
        "custody_invalid_account_id",
        "custody_locked",
        "custody_material_absent",
        "custody_missing",
        "custody_pending_promotion",
        "custody_record_absent",
        "custody_record_changed",
        "custody_storage_failure",
        "custody_tombstone",
        "envelope_bad_length",
        "envelope_ctx_mismatch",
        "envelope_decrypt_failed",
        "envelope_identity_mismatch",
        "envelope_invalid",
        "envelope_malformed",
        "envelope_recipient_cardinality",
        "envelope_recipient_mismatch",
        "envelope_too_large",
        "envelope_unsupported_alg",
        "envelope_unsupported_suite",
        "envelope_unsupported_version",
        "integrity_account_mismatch",
        "integrity_corrupt_latch",
        "integrity_invalid_observation",
        "integrity_mode_rollback",
        "integrity_observation_pending",
        "integrity_plaintext_content",
        "integrity_storage_failure",
        "key_identity_absent",
        "key_lookup_failed",
        "malformed_response",
        "os_error",
        "other",
        "pagination_limit",
        "pagination_repeat",
        "policy_marker_absent",
        "remote_wipe_unenforceable",
        "resource_limit",
        "sealed_declaration_refused",
        "sealed_integrity_error",
        "style_row_rejected",
        "transport",
        "vault_interaction_required",
        "vault_unavailable"},
       &diagnostics::kSyncFailedReasons,
       [](std::string_view t) { failed_with([t](SyncFailureInfo& i) { i.reason = t; }); },
       "reason"},
      {"sync failed causes",
       {"none", "other", "api_error", "transport", "malformed_response"},
       &diagnostics::kSyncFailedCauses,
       [](std::string_view t) { failed_with([t](SyncFailureInfo& i) { i.cause = t; }); },
       "cause"},
      {"api codes",
       {"other",
        "conflict",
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
        "two_factor_enrollment_expired"},
       &diagnostics::kApiCodes,
       [](std::string_view t) { failed_with([t](SyncFailureInfo& i) { i.api_code = std::string(t); }); },
       "api_code"},
      {"sync failed error classes",
       with(kPlatformKinds, {"other", "CustodyError", "EnvelopeError", "KeyVaultError", "TransportError",
                             "ElvarinAPIError", "IntegrityRefusal", "RecordingBusyError", "KeyVaultUnavailable",
                             "RecordingCorruptError", "MalformedSealedResponse", "SealedDeclarationRefusal",
                             "KeyVaultInteractionRequired", "SealedContentIntegrityError", "KeyError", "TypeError",
                             "BaseException", "AttributeError", "UnicodeDecodeError"}),
       &diagnostics::kSyncFailedErrorClasses,
       [](std::string_view t) { failed_with([t](SyncFailureInfo& i) { i.error_class = t; }); }, "error_class"},
      {"sync completed modes",
       {"account", "control_only", "remote_wipe", "other"},
       &diagnostics::kSyncCompletedModes,
       [](std::string_view t) { emit_sync_completed({.mode = t}); },
       "mode"},
      {"sync admission outcomes",
       {"started", "coalesced", "blocked", "other"},
       &diagnostics::kSyncAdmissionOutcomes,
       [](std::string_view t) { emit_sync_admission({.outcome = t}); },
       "outcome"},
      {"sync admission reasons",
       {"other", "started", "shutdown", "setup_failed", "sync_running", "update_launch", "vault_failure",
        "restore_verifying", "restore_reservation", "device_credential_read_failed", "no_session_no_device_credential"},
       &diagnostics::kSyncAdmissionReasons,
       [](std::string_view t) { emit_sync_admission({.reason = t}); },
       "reason"},
      {"restore stages",
       {"other", "resume", "install", "current_probe", "identity_repair"},
       &diagnostics::kRestoreStages,
       [](std::string_view t) { emit_restore_result({.stage = t}); },
       "stage"},
      {"restore outcomes",
       {"idle", "other", "refused", "revoked", "attached", "restored", "confirmed", "in_progress", "not_attached",
        "probe_failed", "not_available", "not_confirmed", "skipped_local", "eligible_words", "erased_subject",
        "eligible_pairing", "blocked_ambiguous", "not_yet_confirmed", "skipped_key_status"},
       &diagnostics::kRestoreOutcomes,
       [](std::string_view t) { emit_restore_result({.outcome = t}); },
       "outcome"},
      {"restore reasons",
       {"none",
        "other",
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
        "local_custody_present"},
       &diagnostics::kRestoreReasons,
       [](std::string_view t) { emit_restore_result({.reason = RestoreReason{t}}); },
       "reason"},
      {"sealing error classes", sealing_classes, &diagnostics::kSealingErrorClasses,
       [](std::string_view t) {
         diagnostics::log_event("custody.sealing.failed", {{"error_class", t}});
       },
       "error_class"},
      {"sealing operations",
       {"other", "refresh", "seal_account", "seal_objects", "start_sealing", "mark_sealed_v2_ready"},
       &diagnostics::kSealingOperations,
       [](std::string_view t) {
         diagnostics::log_event("custody.sealing.failed", {{"operation", coerce_sealing_operation(t)}});
       },
       "operation"},
  };
}

TEST_F(SyncEventsTest, TheAllowListHoldsExactlyEachVocabularyAndWritesEveryToken) {
  for (const VocabularyRow& row : vocabulary_rows()) {
    SCOPED_TRACE(row.name);
    const std::set<std::string_view> listed(row.tokens.begin(), row.tokens.end());
    const std::set<std::string_view> allowed(row.vocabulary->tokens().begin(), row.vocabulary->tokens().end());
    EXPECT_EQ(listed.size(), row.tokens.size());
    EXPECT_EQ(allowed, listed);
    for (std::string_view token : row.tokens) {
      row.emit(token);
      EXPECT_EQ(only_new_record()[row.field], token);
    }
  }
}

TEST_F(SyncEventsTest, EveryStageAndCategoryIsWritten) {
  for (int i = 0; i <= static_cast<int>(SyncStage::kUnknown); ++i) {
    const auto stage = static_cast<SyncStage>(i);
    failed_with([stage](SyncFailureInfo& info) { info.stage = stage; });
    EXPECT_EQ(only_new_record()["stage"], to_token(stage));
  }
  for (int i = 0; i <= static_cast<int>(FailureCategory::kOther); ++i) {
    const auto category = static_cast<FailureCategory>(i);
    failed_with([category](SyncFailureInfo& info) { info.category = category; });
    EXPECT_EQ(only_new_record()["category"], to_token(category));
  }
  EXPECT_EQ(diagnostics::kSyncFailedStages.tokens().size(), 18u);
  EXPECT_EQ(diagnostics::kSyncFailedCategories.tokens().size(), 5u);
}

}  // namespace
}  // namespace elvarin::sync
