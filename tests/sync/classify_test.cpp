// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync/classify.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "api_errors/problem_errors.h"
#include "api_errors/sealed_refusals.h"
#include "core/error.h"
#include "crypto/sealed_envelope.h"
#include "custody/custody_error.h"
#include "net_port/transport_error.h"
#include "sealing/account_mode_latch.h"
#include "security/key_vault_error.h"
#include "sync_vocabulary/sync_diag_tag.h"

namespace elvarin::sync {
namespace {

// The sealed content client's refusals as they name themselves.
ELVARIN_DEFINE_ERROR(MalformedSealedResponse, core::ValueError, "MalformedSealedResponse");
ELVARIN_DEFINE_ERROR(SealedDeclarationRefusal, core::ValueError, "SealedDeclarationRefusal");
ELVARIN_DEFINE_ERROR(SealedContentIntegrityError, core::ValueError, "SealedContentIntegrityError");
// A failure of ours whose kind no vocabulary names.
ELVARIN_DEFINE_ERROR(UnnamedFailure, core::Error, "UnnamedFailure");

template <class E>
std::exception_ptr thrown(E failure) {
  return std::make_exception_ptr(std::move(failure));
}

template <class E>
E tagged(E failure, const TagFields& fields) {
  tag(failure, fields);
  return failure;
}

template <class Outer, class Inner>
Outer raised_from(Outer outer, Inner inner) {
  outer.set_cause(std::make_exception_ptr(std::move(inner)));
  return outer;
}

struct Expected {
  SyncStage stage;
  FailureCategory category;
  std::string reason;
  std::string error_class;
  std::string cause = "none";
  std::optional<std::int64_t> http_status = std::nullopt;
  std::optional<std::string> api_code = std::nullopt;
  std::optional<int> errno_value = std::nullopt;
};

struct ClassifyCase {
  const char* name;
  std::function<std::exception_ptr()> failure;
  GivenStage stage;
  Expected expected;
};

void PrintTo(const ClassifyCase& c, std::ostream* out) { *out << c.name; }

class ClassifyTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyTest, AnswersTheClosedRecord) {
  const ClassifyCase& c = GetParam();
  const Expected& e = c.expected;
  SyncFailureInfo want{e.stage,       e.category, e.reason,      e.cause,     e.error_class,
                       e.http_status, e.api_code, e.errno_value, std::nullopt};
  EXPECT_EQ(classify(c.failure(), c.stage), want);
}

using api::ElvarinAPIError;
using C = FailureCategory;
using S = SyncStage;

const ClassifyCase kCases[] = {
    // Every family, untagged.
    {"envelope_code",
     [] { return thrown(crypto::EnvelopeError(crypto::EnvelopeFailure::TOO_LARGE)); },
     S::kTranscript,
     {S::kTranscript, C::kServerRefused, "envelope_too_large", "EnvelopeError"}},
    {"integrity_at_feed",
     [] { return thrown(sealing::IntegrityRefusal(sealing::IntegrityReason::PLAINTEXT_CONTENT)); },
     S::kFeed,
     {S::kFeed, C::kServerRefused, "integrity_plaintext_content", "IntegrityRefusal"}},
    {"integrity_at_content_mode",
     [] { return thrown(sealing::IntegrityRefusal(sealing::IntegrityReason::PLAINTEXT_CONTENT)); },
     S::kContentMode,
     {S::kContentMode, C::kCustody, "integrity_plaintext_content", "IntegrityRefusal"}},
    {"integrity_storage_failure",
     [] { return thrown(sealing::IntegrityRefusal(sealing::IntegrityReason::STORAGE_FAILURE)); },
     S::kFeed,
     {S::kFeed, C::kLocalStorage, "integrity_storage_failure", "IntegrityRefusal"}},
    {"integrity_corrupt_latch",
     [] { return thrown(sealing::IntegrityRefusal(sealing::IntegrityReason::CORRUPT_LATCH)); },
     S::kNotes,
     {S::kNotes, C::kLocalStorage, "integrity_corrupt_latch", "IntegrityRefusal"}},
    {"integrity_observation_pending",
     [] { return thrown(sealing::IntegrityRefusal(sealing::IntegrityReason::OBSERVATION_PENDING)); },
     S::kCustody,
     {S::kCustody, C::kOther, "integrity_observation_pending", "IntegrityRefusal"}},
    {"malformed_sealed_response",
     [] { return thrown(MalformedSealedResponse("x")); },
     S::kNotes,
     {S::kNotes, C::kServerRefused, "malformed_response", "MalformedSealedResponse"}},
    {"sealed_integrity_error",
     [] { return thrown(SealedContentIntegrityError("x")); },
     S::kTranscript,
     {S::kTranscript, C::kServerRefused, "sealed_integrity_error", "SealedContentIntegrityError"}},
    {"sealed_declaration_refused",
     [] { return thrown(SealedDeclarationRefusal("x")); },
     S::kFeed,
     {S::kFeed, C::kCustody, "sealed_declaration_refused", "SealedDeclarationRefusal"}},
    {"backend_503_internal",
     [] { return thrown(api::InternalError("internal", 503)); },
     S::kFeed,
     {S::kFeed, C::kServerRefused, "api_error", "ElvarinAPIError", "none", 503, "internal"}},
    {"backend_code_outside_vocabulary",
     [] { return thrown(ElvarinAPIError("brand_new_code", 418)); },
     S::kPolicy,
     {S::kPolicy, C::kServerRefused, "api_error", "ElvarinAPIError", "none", 418, "other"}},
    {"backend_subclass_sealed_refusal",
     [] { return thrown(api::SealedV2NotReadyError::local()); },
     S::kTranscript,
     {S::kTranscript, C::kServerRefused, "api_error", "ElvarinAPIError", "none", 409, "sealed_v2_ready_refused"}},
    {"transport_error",
     [] { return thrown(net::TransportError(net::TransportFailure::kConnect)); },
     S::kFeed,
     {S::kFeed, C::kNetwork, "transport", "TransportError"}},
    {"transport_tls",
     [] { return thrown(net::TransportError(net::TransportFailure::kTls)); },
     S::kDeviceControl,
     {S::kDeviceControl, C::kNetwork, "transport", "TransportError"}},
    {"timeout",
     [] { return thrown(core::TimeoutError("x")); },
     S::kPreferences,
     {S::kPreferences, C::kNetwork, "transport", "TimeoutError"}},
    {"connection_reset",
     [] { return thrown(core::OSError("x", ECONNRESET)); },
     S::kFeed,
     {S::kFeed, C::kNetwork, "transport", "ConnectionResetError", "none", std::nullopt, std::nullopt, ECONNRESET}},
    {"connection_refused_std",
     [] { return thrown(std::system_error(std::make_error_code(std::errc::connection_refused))); },
     S::kFeed,
     {S::kFeed, C::kNetwork, "transport", "ConnectionRefusedError", "none", std::nullopt, std::nullopt, ECONNREFUSED}},
    {"broken_pipe",
     [] { return thrown(core::OSError("x", EPIPE)); },
     S::kFeed,
     {S::kFeed, C::kNetwork, "transport", "BrokenPipeError", "none", std::nullopt, std::nullopt, EPIPE}},
    {"custody_code",
     [] { return thrown(custody::CustodyError(custody::CustodyFailure::LOCKED)); },
     S::kCustody,
     {S::kCustody, C::kCustody, "custody_locked", "CustodyError"}},
    {"vault_interaction",
     [] { return thrown(security::KeyVaultInteractionRequired()); },
     S::kCustody,
     {S::kCustody, C::kCustody, "vault_interaction_required", "KeyVaultInteractionRequired"}},
    {"vault_unavailable",
     [] { return thrown(security::KeyVaultUnavailable(3)); },
     S::kCustody,
     {S::kCustody, C::kCustody, "vault_unavailable", "KeyVaultUnavailable"}},
    {"vault_base",
     [] { return thrown(security::KeyVaultError("x")); },
     S::kAccountBoundary,
     {S::kAccountBoundary, C::kCustody, "vault_unavailable", "KeyVaultError"}},
    {"disk_full",
     [] { return thrown(core::OSError("x", ENOSPC)); },
     S::kFeed,
     {S::kFeed, C::kLocalStorage, "os_error", "OSError", "none", std::nullopt, std::nullopt, ENOSPC}},
    {"file_not_found",
     [] { return thrown(core::FileNotFoundError("x", ENOENT)); },
     S::kCacheWrite,
     {S::kCacheWrite, C::kLocalStorage, "os_error", "other", "none", std::nullopt, std::nullopt, ENOENT}},
    // Untagged failures outside every family take the stage's default.
    {"value_error_at_prune",
     [] { return thrown(core::ValueError("x")); },
     S::kPrune,
     {S::kPrune, C::kLocalStorage, "other", "ValueError"}},
    {"value_error_at_feed",
     [] { return thrown(core::ValueError("x")); },
     S::kFeed,
     {S::kFeed, C::kOther, "other", "ValueError"}},
    {"key_error_at_key_identity",
     [] { return thrown(core::KeyError("x")); },
     S::kKeyIdentity,
     {S::kKeyIdentity, C::kCustody, "other", "KeyError"}},
    {"unnamed_kind",
     [] { return thrown(UnnamedFailure("x")); },
     S::kBaselineCommit,
     {S::kBaselineCommit, C::kLocalStorage, "other", "other"}},
    {"std_runtime_error",
     [] { return thrown(std::runtime_error("x")); },
     S::kSetup,
     {S::kSetup, C::kOther, "other", "RuntimeError"}},
    {"not_a_std_exception",
     [] { return thrown(42); },
     S::kRecoveryMarker,
     {S::kRecoveryMarker, C::kLocalStorage, "other", "BaseException"}},
    {"stage_text",
     [] { return thrown(core::RuntimeError("x")); },
     "abandoned_cleanup",
     {S::kAbandonedCleanup, C::kOther, "other", "RuntimeError"}},
    {"stage_text_naming_no_stage",
     [] { return thrown(core::RuntimeError("x")); },
     "nowhere",
     {S::kUnknown, C::kOther, "other", "RuntimeError"}},
    // Tagged reasons win over the family, and the marker's stage over the given one.
    {"tagged_os_error_from_disk_full",
     [] {
       return thrown(raised_from(tagged(core::RuntimeError("x"), {.reason = "os_error", .stage = S::kRecoveryMarker}),
                                 core::OSError("y", 28)));
     },
     S::kFeed,
     {S::kRecoveryMarker, C::kLocalStorage, "os_error", "RuntimeError", "none", std::nullopt, std::nullopt, 28}},
    {"tagged_key_lookup_transport",
     [] {
       return thrown(tagged(core::RuntimeError("x"),
                            {.reason = "key_lookup_failed", .stage = S::kKeyIdentity, .cause = "transport"}));
     },
     S::kTranscript,
     {S::kKeyIdentity, C::kNetwork, "key_lookup_failed", "RuntimeError", "transport"}},
    {"tagged_key_lookup_api",
     [] {
       return thrown(tagged(SealedDeclarationRefusal("x"), {.reason = "key_lookup_failed",
                                                            .stage = S::kKeyIdentity,
                                                            .http_status = 503,
                                                            .api_code = "internal",
                                                            .cause = "api_error"}));
     },
     S::kTranscript,
     {S::kKeyIdentity, C::kServerRefused, "key_lookup_failed", "SealedDeclarationRefusal", "api_error", 503,
      "internal"}},
    {"tagged_key_lookup_other",
     [] { return thrown(tagged(core::RuntimeError("x"), {.reason = "key_lookup_failed", .cause = "other"})); },
     S::kKeyIdentity,
     {S::kKeyIdentity, C::kOther, "key_lookup_failed", "RuntimeError", "other"}},
    {"tagged_custody_reason",
     [] {
       return thrown(
           tagged(SealedDeclarationRefusal("x"), {.reason = "custody_pending_promotion", .stage = S::kCustody}));
     },
     S::kTranscript,
     {S::kCustody, C::kCustody, "custody_pending_promotion", "SealedDeclarationRefusal"}},
    {"tagged_pagination_on_backend_error",
     [] { return thrown(tagged(api::InternalError("internal", 500), {.reason = "pagination_repeat"})); },
     S::kFeed,
     {S::kFeed, C::kServerRefused, "pagination_repeat", "ElvarinAPIError"}},
    {"tagged_style_row",
     [] { return thrown(tagged(core::ValueError("x"), {.reason = "style_row_rejected"})); },
     S::kPreferences,
     {S::kPreferences, C::kLocalStorage, "style_row_rejected", "ValueError"}},
    {"tagged_remote_wipe",
     [] { return thrown(tagged(core::RuntimeError("x"), {.reason = "remote_wipe_unenforceable"})); },
     S::kDeviceControl,
     {S::kDeviceControl, C::kOther, "remote_wipe_unenforceable", "RuntimeError"}},
    {"tagged_other_falls_to_family",
     [] {
       return thrown(tagged(net::TransportError(net::TransportFailure::kReceive), {.reason = "key_identity_unbound"}));
     },
     S::kKeyIdentity,
     {S::kKeyIdentity, C::kNetwork, "transport", "TransportError"}},
    {"tagged_unbound_identity_takes_stage_default",
     [] {
       return thrown(
           tagged(SealedDeclarationRefusal("x"), {.reason = "key_identity_unbound", .stage = S::kKeyIdentity}));
     },
     S::kTranscript,
     {S::kKeyIdentity, C::kCustody, "sealed_declaration_refused", "SealedDeclarationRefusal"}},
    // The failure it was raised from is read, and only that one.
    {"raised_from_backend",
     [] { return thrown(raised_from(core::RuntimeError("x"), api::NotFoundError("not_found", 404))); },
     S::kNotes,
     {S::kNotes, C::kServerRefused, "api_error", "RuntimeError", "none", 404, "not_found"}},
    {"raised_from_os_error",
     [] { return thrown(raised_from(core::ValueError("x"), core::OSError("y", EIO))); },
     S::kFeed,
     {S::kFeed, C::kLocalStorage, "os_error", "ValueError", "none", std::nullopt, std::nullopt, EIO}},
    {"raised_from_connection_reset_is_not_storage",
     [] { return thrown(raised_from(core::ValueError("x"), core::OSError("y", ECONNRESET))); },
     S::kFeed,
     {S::kFeed, C::kOther, "other", "ValueError", "none", std::nullopt, std::nullopt, ECONNRESET}},
    {"nested_three_deep_reads_one_level",
     [] {
       return thrown(raised_from(core::RuntimeError("outer"),
                                 raised_from(core::ValueError("middle"), api::InternalError("internal", 500))));
     },
     S::kCacheWrite,
     {S::kCacheWrite, C::kLocalStorage, "other", "RuntimeError"}},
    {"raised_from_a_non_exception",
     [] {
       core::RuntimeError outer("x");
       outer.set_cause(std::make_exception_ptr(7));
       return thrown(outer);
     },
     S::kFeed,
     {S::kFeed, C::kOther, "other", "RuntimeError"}},
};

INSTANTIATE_TEST_SUITE_P(Families, ClassifyTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ClassifyCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ClassifyNothingTest, NoFailureAnswersTheFallbackOfTheStage) {
  SyncFailureInfo want;
  want.stage = SyncStage::kFeed;
  EXPECT_EQ(classify(std::exception_ptr(), SyncStage::kFeed), want);
}

TEST(ClassifyNothingTest, AReferenceIsClassifiedByItsDynamicType) {
  const api::NotFoundError failure("not_found", 404);
  const std::exception& seen = failure;
  EXPECT_EQ(classify(seen, SyncStage::kTranscript).reason, "api_error");
  EXPECT_EQ(classify(seen, SyncStage::kTranscript).http_status, 404);
}

struct LookupCaseRow {
  const char* name;
  std::function<std::exception_ptr()> failure;
  LookupCause expected;
};

void PrintTo(const LookupCaseRow& row, std::ostream* out) { *out << row.name; }

class LookupCauseTest : public ::testing::TestWithParam<LookupCaseRow> {};

TEST_P(LookupCauseTest, NamesTheCauseOfAFailedKeyLookup) {
  EXPECT_EQ(lookup_cause(GetParam().failure()), GetParam().expected);
}

const LookupCaseRow kLookupCases[] = {
    {"backend_503",
     [] { return thrown(api::ProviderUnavailableError("provider_unavailable", 503)); },
     {"api_error", 503, "provider_unavailable"}},
    {"backend_unknown_code", [] { return thrown(ElvarinAPIError("teapot", 418)); }, {"api_error", 418, "other"}},
    {"transport", [] { return thrown(net::TransportError(net::TransportFailure::kTimeout)); }, {"transport"}},
    {"connection_aborted", [] { return thrown(core::OSError("x", ECONNABORTED)); }, {"transport"}},
    {"key_error", [] { return thrown(core::KeyError("x")); }, {"malformed_response"}},
    {"type_error", [] { return thrown(core::TypeError("x")); }, {"malformed_response"}},
    {"value_error", [] { return thrown(core::ValueError("x")); }, {"malformed_response"}},
    {"custody_error", [] { return thrown(custody::CustodyError(custody::CustodyFailure::CORRUPT)); }, {"other"}},
    {"not_a_std_exception", [] { return thrown(1); }, {"other"}},
    {"nothing", [] { return std::exception_ptr(); }, {"other"}},
};

INSTANTIATE_TEST_SUITE_P(Causes, LookupCauseTest, ::testing::ValuesIn(kLookupCases),
                         [](const ::testing::TestParamInfo<LookupCaseRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace elvarin::sync
