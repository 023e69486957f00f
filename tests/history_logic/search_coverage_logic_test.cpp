// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "api_errors/client_refusals.h"
#include "api_errors/problem_errors.h"
#include "api_errors/sealed_refusals.h"
#include "core/copy/copy.h"
#include "core/error.h"
#include "history_logic/cloud_pass_state.h"
#include "history_logic/content_mode_resolution.h"
#include "history_logic/coverage_marker.h"
#include "history_logic/search_refusal.h"
#include "history_logic/search_row.h"

namespace elvarin::history_logic {
namespace {

using core::json::Value;
using sealing::ContentMode;
using search_coverage::SearchCoverage;
using Kind = search_coverage::SearchCoverageKind;

const std::string kOwner = "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01";
const std::string kOther = "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a02";

TEST(CloudPassState, TokensRoundTrip) {
  for (const auto& [state, token] :
       std::vector<std::pair<CloudPassState, std::string_view>>{{CloudPassState::PENDING, "pending"},
                                                                {CloudPassState::SUCCEEDED, "succeeded"},
                                                                {CloudPassState::NOT_SUCCEEDED, "not_succeeded"}}) {
    EXPECT_EQ(to_token(state), token);
    EXPECT_EQ(cloud_pass_state_from_token(token), state);
  }
  EXPECT_EQ(cloud_pass_state_from_token("Pending"), std::nullopt);
}

api::ProblemMembers with_extensions(Value extensions) {
  api::ProblemMembers members;
  members.extensions = std::move(extensions);
  return members;
}

template <typename Error>
std::function<std::exception_ptr()> backend(std::string code, int status, Value extensions = Value::object()) {
  return [=] {
    return std::make_exception_ptr(Error(code, status, "Private prose about the meeting", with_extensions(extensions)));
  };
}

struct FailureCase {
  const char* name;
  std::function<std::exception_ptr()> make;
  std::optional<Kind> kind;  // none: an honest failure
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class CloudSearchFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CloudSearchFailure, RefusalsBecomeMarkersOthersStayFailures) {
  const std::exception_ptr error = GetParam().make();
  EXPECT_EQ(is_search_refusal(error), GetParam().kind.has_value());
  const auto marker = classify_cloud_search_failure(error, ContentMode::SEALING, kOwner);
  ASSERT_EQ(marker.has_value(), GetParam().kind.has_value());
  if (!marker) return;
  EXPECT_EQ(marker->kind(), *GetParam().kind);
  EXPECT_EQ(marker->content_mode(), ContentMode::SEALING);
  EXPECT_EQ(marker->account_id(), kOwner);
  EXPECT_EQ(marker->title_key(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CloudSearchFailure,
    ::testing::Values(
        FailureCase{"content_sealed_type",
                    [] { return std::make_exception_ptr(api::ContentSealedError("content_sealed", 403)); },
                    Kind::CONTENT_SEALED},
        FailureCase{"upgrade_type", backend<api::UpgradeRequiredError>("conflict", 409), Kind::CLIENT_UPGRADE_REQUIRED},
        FailureCase{"upgrade_type_with_readiness_extension",
                    backend<api::UpgradeRequiredError>("conflict", 409, Value{{"required", "sealed_v2_ready_refused"}}),
                    Kind::SEALED_V2_NOT_READY},
        FailureCase{"reason_as_code", backend<api::ElvarinAPIError>("representation_conflict", 409),
                    Kind::CONTENT_SEALED},
        FailureCase{"conflict_reason",
                    backend<api::ConflictError>("conflict", 409, Value{{"conflict_reason", "content_sealed"}}),
                    Kind::CONTENT_SEALED},
        FailureCase{"reason_under_any_member",
                    backend<api::ConflictError>("conflict", 409, Value{{"whatever", "content_sealed"}}),
                    Kind::CONTENT_SEALED},
        FailureCase{"readiness_in_extensions",
                    backend<api::ConflictError>("conflict", 409, Value{{"detail_code", "sealed_v2_ready_refused"}}),
                    Kind::SEALED_V2_NOT_READY},
        FailureCase{"idempotency_conflict", backend<api::ConflictError>("idempotency_conflict", 409), std::nullopt},
        FailureCase{"bare_conflict", backend<api::ConflictError>("conflict", 409), std::nullopt},
        FailureCase{
            "reason_not_text",
            backend<api::ConflictError>("conflict", 409, Value{{"conflict_reason", Value::array({"content_sealed"})}}),
            std::nullopt},
        FailureCase{"reason_on_another_status", backend<api::ElvarinAPIError>("content_sealed", 400), std::nullopt},
        FailureCase{"readiness_error_type", [] { return std::make_exception_ptr(api::SealedV2NotReadyError::local()); },
                    Kind::SEALED_V2_NOT_READY},
        FailureCase{"lost_session", backend<api::UnauthorizedError>("unauthorized", 401), std::nullopt},
        FailureCase{"transport", [] { return std::make_exception_ptr(api::ConnectionError("connection failed", 111)); },
                    std::nullopt},
        FailureCase{"local_refusal", [] { return std::make_exception_ptr(core::ValueError("content_sealed")); },
                    std::nullopt},
        FailureCase{"not_an_exception", [] { return std::make_exception_ptr(42); }, std::nullopt},
        FailureCase{"nothing", [] { return std::exception_ptr(); }, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

SearchCoverage local_only(ContentMode mode) { return SearchCoverage::for_local_pass(mode, kOwner); }

TEST(MarkerToRender, RefusalWinsThenLocalRules) {
  const SearchCoverage refusal = SearchCoverage::for_cloud_refusal("content_sealed", ContentMode::SEALING, kOwner);
  const SearchCoverage complete = SearchCoverage::for_local_pass(ContentMode::PLAINTEXT, kOwner);
  const SearchCoverage sealed_content(Kind::CONTENT_SEALED, ContentMode::PLAINTEXT, kOwner);
  const auto states = {CloudPassState::PENDING, CloudPassState::SUCCEEDED, CloudPassState::NOT_SUCCEEDED};
  for (const CloudPassState state : states) {
    SCOPED_TRACE(std::string(to_token(state)));
    EXPECT_EQ(marker_to_render(complete, refusal, state), refusal);
    EXPECT_EQ(marker_to_render(local_only(ContentMode::SEALING), refusal, state), refusal);
    // A complete cloud marker is no refusal: the local rules decide.
    EXPECT_EQ(marker_to_render(complete, complete, state), std::nullopt);
    EXPECT_EQ(marker_to_render(complete, std::nullopt, state), std::nullopt);
    EXPECT_EQ(marker_to_render(sealed_content, std::nullopt, state), sealed_content);
    EXPECT_EQ(marker_to_render(local_only(ContentMode::SEALED), std::nullopt, state), local_only(ContentMode::SEALED));
    const bool shown = state != CloudPassState::SUCCEEDED;
    EXPECT_EQ(marker_to_render(local_only(ContentMode::SEALING), std::nullopt, state).has_value(), shown);
    EXPECT_EQ(marker_to_render(local_only(ContentMode::SEALING), complete, state).has_value(), shown);
  }
}

TEST(CloudResultsAreStale, OnlyWhenThePassStopsBeingPermitted) {
  EXPECT_FALSE(cloud_results_are_stale(std::nullopt, ContentMode::SEALED));
  EXPECT_FALSE(cloud_results_are_stale(ContentMode::PLAINTEXT, ContentMode::SEALING));
  EXPECT_TRUE(cloud_results_are_stale(ContentMode::SEALING, ContentMode::SEALED));
  EXPECT_TRUE(cloud_results_are_stale(ContentMode::PLAINTEXT, ContentMode::SEALED));
  EXPECT_FALSE(cloud_results_are_stale(ContentMode::SEALED, ContentMode::PLAINTEXT));
  EXPECT_FALSE(cloud_results_are_stale(ContentMode::SEALED, ContentMode::SEALED));
  EXPECT_THROW(cloud_results_are_stale(std::nullopt, static_cast<ContentMode>(7)), core::TypeError);
  EXPECT_THROW(cloud_results_are_stale(static_cast<ContentMode>(7), ContentMode::SEALED), core::TypeError);
}

struct RowCase {
  const char* name;
  SearchCoverage marker;
  const char* title_key;
  const char* body_key;
  bool has_action;
};

void PrintTo(const RowCase& c, std::ostream* out) { *out << c.name; }

class SearchRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(SearchRow, LooksUpTheMarkersKeysOrItsKindsDefaults) {
  const RowCase& c = GetParam();
  const auto fields = search_row_fields(c.marker);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->kind, search_coverage::to_token(c.marker.kind()));
  EXPECT_EQ(fields->title, core::copy_for(c.title_key));
  EXPECT_EQ(fields->body, core::copy_for(c.body_key));
  if (c.has_action) {
    EXPECT_EQ(search_row_action_kind(c.marker), "update");
    EXPECT_EQ(search_row_action(c.marker), "Get the latest version");
  } else {
    EXPECT_EQ(search_row_action_kind(c.marker), std::nullopt);
    EXPECT_EQ(search_row_action(c.marker), std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SearchRow,
    ::testing::Values(
        RowCase{"local_only", SearchCoverage::for_local_pass(ContentMode::SEALED, kOwner), "search.local_only.title",
                "search.local_only.body", false},
        RowCase{"local_only_unconfirmed",
                SearchCoverage(Kind::LOCAL_ONLY, ContentMode::SEALED, std::nullopt,
                               std::string(kLocalOnlyUnconfirmedTitleKey), std::string(kLocalOnlyUnconfirmedBodyKey)),
                "search.local_only_unconfirmed.title", "search.local_only_unconfirmed.body", false},
        RowCase{"content_sealed", SearchCoverage(Kind::CONTENT_SEALED, ContentMode::SEALED, kOwner),
                "search.local_only.title", "refusal.content_sealed", false},
        RowCase{"upgrade", SearchCoverage::for_cloud_refusal("client_upgrade_required", ContentMode::PLAINTEXT, kOwner),
                "upgrade.banner.title", "upgrade.refusal.body", true},
        RowCase{"readiness", SearchCoverage::for_cloud_refusal("sealed_v2_ready_refused", ContentMode::SEALING, kOwner),
                "search.local_only.title", "refusal.sealed_v2_ready_refused", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchRowFields, ReadinessRowReadsAsDeviceResults) {
  const auto fields =
      search_row_fields(SearchCoverage::for_cloud_refusal("sealed_v2_ready_refused", ContentMode::SEALING, kOwner));
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->kind, "sealed_v2_not_ready");
  EXPECT_EQ(fields->title, "Results come from this device");
}

TEST(SearchRowFields, CompleteRendersNothingAndUnknownKindsAreErrors) {
  const SearchCoverage complete = SearchCoverage::for_local_pass(ContentMode::PLAINTEXT, kOwner);
  EXPECT_EQ(search_row_fields(complete), std::nullopt);
  EXPECT_EQ(search_row_action_kind(complete), std::nullopt);
  EXPECT_EQ(search_row_action(complete), std::nullopt);
  EXPECT_THROW(search_row_fields(SearchCoverage(static_cast<Kind>(42), ContentMode::SEALED, kOwner)), core::KeyError);
  EXPECT_THROW(search_row_fields(SearchCoverage(Kind::LOCAL_ONLY, ContentMode::SEALED, kOwner, "no.such.key")),
               core::UnknownCopyKeyError);
}

TEST(ContentModeProvider, MissingOrRaisingProvidersGiveNoAnswer) {
  EXPECT_EQ(call_content_mode_provider({}), std::nullopt);
  EXPECT_EQ(call_content_mode_provider([]() -> ContentModeReply { throw std::runtime_error("vault"); }), std::nullopt);
  const ContentModeReply reply{kOwner, ContentMode::PLAINTEXT};
  EXPECT_EQ(call_content_mode_provider([&] { return reply; }), reply);
}

struct ResolveCase {
  const char* name;
  std::optional<ContentModeReply> answer;
  std::optional<std::string> owner;
  ResolvedContentMode resolved;
};

void PrintTo(const ResolveCase& c, std::ostream* out) { *out << c.name; }

class ResolveContentMode : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveContentMode, FailsClosedToSealedUnderTheOwner) {
  EXPECT_EQ(resolve_content_mode(GetParam().answer, GetParam().owner), GetParam().resolved);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ResolveContentMode,
    ::testing::Values(
        ResolveCase{
            "agreeing", ContentModeReply{kOwner, ContentMode::PLAINTEXT}, kOwner, {kOwner, ContentMode::PLAINTEXT}},
        ResolveCase{
            "agreeing_sealing", ContentModeReply{kOwner, ContentMode::SEALING}, kOwner, {kOwner, ContentMode::SEALING}},
        ResolveCase{"no_owner",
                    ContentModeReply{std::nullopt, ContentMode::PLAINTEXT},
                    std::nullopt,
                    {std::nullopt, ContentMode::SEALED}},
        ResolveCase{
            "empty_owner", ContentModeReply{"", ContentMode::PLAINTEXT}, "", {std::nullopt, ContentMode::SEALED}},
        ResolveCase{
            "another_account", ContentModeReply{kOther, ContentMode::PLAINTEXT}, kOwner, {kOwner, ContentMode::SEALED}},
        ResolveCase{"case_differs",
                    ContentModeReply{"0190A5D1-7C2E-7A4B-9F00-3C5D7E8F9A01", ContentMode::PLAINTEXT},
                    kOwner,
                    {kOwner, ContentMode::SEALED}},
        ResolveCase{
            "bare_mode", ContentModeReply{std::nullopt, ContentMode::PLAINTEXT}, kOwner, {kOwner, ContentMode::SEALED}},
        ResolveCase{"no_mode", ContentModeReply{kOwner, std::nullopt}, kOwner, {kOwner, ContentMode::SEALED}},
        ResolveCase{"mode_out_of_range",
                    ContentModeReply{kOwner, static_cast<ContentMode>(9)},
                    kOwner,
                    {kOwner, ContentMode::SEALED}},
        ResolveCase{"no_answer", std::nullopt, kOwner, {kOwner, ContentMode::SEALED}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::history_logic
