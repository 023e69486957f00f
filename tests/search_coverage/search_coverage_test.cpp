// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "search_coverage/search_coverage.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api_errors/client_refusals.h"
#include "api_errors/problem_errors.h"
#include "api_errors/sealed_refusals.h"
#include "core/copy/copy.h"
#include "core/error.h"

namespace elvarin::search_coverage {
namespace {

using sealing::ContentMode;
using Kind = SearchCoverageKind;

const std::optional<std::string> kAccount = "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01";

TEST(SearchCoverageKind, TokensRoundTrip) {
  const std::vector<std::pair<Kind, std::string_view>> table = {
      {Kind::COMPLETE, "complete"},
      {Kind::LOCAL_ONLY, "local_only"},
      {Kind::CONTENT_SEALED, "content_sealed"},
      {Kind::CLIENT_UPGRADE_REQUIRED, "client_upgrade_required"},
      {Kind::SEALED_V2_NOT_READY, "sealed_v2_not_ready"}};
  for (const auto& [kind, token] : table) {
    EXPECT_EQ(to_token(kind), token);
    EXPECT_EQ(search_coverage_kind_from_token(token), kind);
  }
  EXPECT_EQ(search_coverage_kind_from_token("Complete"), std::nullopt);
  EXPECT_EQ(search_coverage_kind_from_token(""), std::nullopt);
}

TEST(SearchCoverage, LocalPassByMode) {
  const SearchCoverage plaintext = SearchCoverage::for_local_pass(ContentMode::PLAINTEXT, kAccount);
  EXPECT_EQ(plaintext, SearchCoverage(Kind::COMPLETE, ContentMode::PLAINTEXT, kAccount));
  EXPECT_TRUE(plaintext.is_complete());
  EXPECT_EQ(plaintext.title_key(), std::nullopt);
  EXPECT_EQ(plaintext.body_key(), std::nullopt);

  for (ContentMode mode : {ContentMode::SEALING, ContentMode::SEALED}) {
    const SearchCoverage marker = SearchCoverage::for_local_pass(mode, std::nullopt);
    EXPECT_EQ(marker, SearchCoverage(Kind::LOCAL_ONLY, mode, std::nullopt, "search.local_only.title",
                                     "search.local_only.body"));
    EXPECT_FALSE(marker.is_complete());
    EXPECT_EQ(marker.content_mode(), mode);
  }
}

struct RefusalCase {
  const char* name;
  std::optional<std::string> reason;
  Kind kind;
  const char* body_key;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class SearchCoverageRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SearchCoverageRefusal, MapsReasonAndFailsClosed) {
  const RefusalCase& c = GetParam();
  const std::optional<std::string_view> reason = c.reason ? std::optional<std::string_view>(*c.reason) : std::nullopt;
  const SearchCoverage marker = SearchCoverage::for_cloud_refusal(reason, ContentMode::SEALING, kAccount);
  EXPECT_EQ(marker, SearchCoverage(c.kind, ContentMode::SEALING, kAccount, std::nullopt, c.body_key));
  EXPECT_FALSE(marker.is_complete());
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, SearchCoverageRefusal,
    ::testing::Values(
        RefusalCase{"readiness", "sealed_v2_ready_refused", Kind::SEALED_V2_NOT_READY,
                    "refusal.sealed_v2_ready_refused"},
        RefusalCase{"upgrade", "client_upgrade_required", Kind::CLIENT_UPGRADE_REQUIRED, "upgrade.refusal.body"},
        RefusalCase{"representation_conflict", "representation_conflict", Kind::CONTENT_SEALED,
                    "refusal.content_sealed"},
        RefusalCase{"content_sealed", "content_sealed", Kind::CONTENT_SEALED, "refusal.content_sealed"},
        RefusalCase{"unknown", "something_new", Kind::CONTENT_SEALED, "refusal.content_sealed"},
        RefusalCase{"other_case", "Client_Upgrade_Required", Kind::CONTENT_SEALED, "refusal.content_sealed"},
        RefusalCase{"empty", "", Kind::CONTENT_SEALED, "refusal.content_sealed"},
        RefusalCase{"none", std::nullopt, Kind::CONTENT_SEALED, "refusal.content_sealed"}),
    [](const auto& info) { return std::string(info.param.name); });

api::ProblemMembers with_extensions(core::json::Value extensions) {
  api::ProblemMembers members;
  members.extensions = std::move(extensions);
  return members;
}

struct ErrorCase {
  const char* name;
  std::function<std::unique_ptr<api::ElvarinAPIError>()> make;
  Kind kind;
};

void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class SearchCoverageCloudError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SearchCoverageCloudError, ClassifiesFirstMatchWins) {
  const auto error = GetParam().make();
  const SearchCoverage marker = SearchCoverage::for_cloud_error(*error, ContentMode::SEALED, kAccount);
  EXPECT_EQ(marker.kind(), GetParam().kind);
  // The marker is exactly the refusal marker: no error text, no title key.
  const std::optional<std::string_view> reason =
      GetParam().kind == Kind::SEALED_V2_NOT_READY       ? std::optional<std::string_view>(kSealedV2ReadyReason)
      : GetParam().kind == Kind::CLIENT_UPGRADE_REQUIRED ? std::optional<std::string_view>(kUpgradeReason)
                                                         : std::nullopt;
  EXPECT_EQ(marker, SearchCoverage::for_cloud_refusal(reason, ContentMode::SEALED, kAccount));
}

template <typename Error>
std::function<std::unique_ptr<api::ElvarinAPIError>()> make(std::string code, core::json::Value extensions) {
  return [code, extensions] {
    return std::make_unique<Error>(code, 409, "Private server prose about the meeting", with_extensions(extensions));
  };
}

using core::json::Value;

INSTANTIATE_TEST_SUITE_P(
    Errors, SearchCoverageCloudError,
    ::testing::Values(
        ErrorCase{
            "upgrade_type_carrying_readiness_extension",
            make<api::UpgradeRequiredError>("conflict", Value{{"conflict_reason", "client_upgrade_required"},
                                                              {"required_capability", "sealed_v2_ready_refused"}}),
            Kind::SEALED_V2_NOT_READY},
        ErrorCase{"readiness_code", make<api::ElvarinAPIError>("sealed_v2_ready_refused", Value::object()),
                  Kind::SEALED_V2_NOT_READY},
        ErrorCase{"readiness_error_type",
                  [] { return std::make_unique<api::SealedV2NotReadyError>(api::SealedV2NotReadyError::local()); },
                  Kind::SEALED_V2_NOT_READY},
        ErrorCase{"readiness_as_conflict_reason",
                  make<api::ConflictError>("conflict", Value{{"conflict_reason", "sealed_v2_ready_refused"}}),
                  Kind::SEALED_V2_NOT_READY},
        ErrorCase{"upgrade_type",
                  make<api::UpgradeRequiredError>("conflict", Value{{"conflict_reason", "client_upgrade_required"}}),
                  Kind::CLIENT_UPGRADE_REQUIRED},
        ErrorCase{"upgrade_type_wins_over_its_reason",
                  make<api::UpgradeRequiredError>("conflict", Value{{"conflict_reason", "representation_conflict"}}),
                  Kind::CLIENT_UPGRADE_REQUIRED},
        ErrorCase{"upgrade_reason_on_plain_conflict",
                  make<api::ConflictError>("conflict", Value{{"conflict_reason", "client_upgrade_required"}}),
                  Kind::CLIENT_UPGRADE_REQUIRED},
        ErrorCase{"representation_conflict",
                  make<api::ConflictError>("conflict", Value{{"conflict_reason", "representation_conflict"}}),
                  Kind::CONTENT_SEALED},
        ErrorCase{"reason_not_text", make<api::ConflictError>("conflict", Value{{"conflict_reason", 7}}),
                  Kind::CONTENT_SEALED},
        ErrorCase{"readiness_nested_not_a_member_value",
                  make<api::ConflictError>("conflict", Value{{"reasons", Value::array({"sealed_v2_ready_refused"})}}),
                  Kind::CONTENT_SEALED},
        ErrorCase{"content_sealed_type", make<api::ContentSealedError>("content_sealed", Value::object()),
                  Kind::CONTENT_SEALED},
        ErrorCase{"reason_only_read_from_conflicts",
                  make<api::ElvarinAPIError>("conflict", Value{{"conflict_reason", "client_upgrade_required"}}),
                  Kind::CONTENT_SEALED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchCoverage, CombinePrefersCloudMarker) {
  const SearchCoverage local = SearchCoverage::for_local_pass(ContentMode::SEALING, kAccount);
  const SearchCoverage refusal = SearchCoverage::for_cloud_refusal(kUpgradeReason, ContentMode::SEALING, kAccount);
  EXPECT_EQ(SearchCoverage::combine(local, refusal), refusal);
  EXPECT_EQ(SearchCoverage::combine(local, std::nullopt), local);
  const SearchCoverage complete = SearchCoverage::for_local_pass(ContentMode::PLAINTEXT, kAccount);
  EXPECT_EQ(SearchCoverage::combine(complete, refusal), refusal);
}

TEST(SearchCoverage, EveryKeyAMarkerCarriesHasWording) {
  for (std::string_view key :
       {kLocalOnlyTitleKey, kLocalOnlyBodyKey, kContentSealedBodyKey, kUpgradeBodyKey, kSealedV2NotReadyBodyKey}) {
    EXPECT_FALSE(core::copy_for(key).empty()) << key;
  }
}

}  // namespace
}  // namespace elvarin::search_coverage
