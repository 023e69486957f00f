// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync_vocabulary/sync_diag_tag.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace elvarin::sync {
namespace {

TEST(SyncStageTest, EveryStageRoundTripsAndUnknownTextNamesNone) {
  for (int i = 0; i <= static_cast<int>(SyncStage::kUnknown); ++i) {
    const auto stage = static_cast<SyncStage>(i);
    EXPECT_EQ(sync_stage_from_token(to_token(stage)), stage) << to_token(stage);
  }
  EXPECT_EQ(to_token(SyncStage::kFeed), "feed");
  EXPECT_EQ(to_token(SyncStage::kBaselineCommit), "baseline_commit");
  EXPECT_EQ(sync_stage_from_token("Feed"), std::nullopt);
  EXPECT_EQ(sync_stage_from_token("nowhere"), std::nullopt);
}

TEST(SyncDiagTagTest, TagsTheSameFailureWithCoercedFields) {
  core::ValueError failure("The service returned invalid or ambiguous JSON.");
  std::exception& tagged = tag(failure, {.reason = "malformed_response",
                                         .stage = SyncStage::kFeed,
                                         .http_status = 200,
                                         .api_code = "no_such_code",
                                         .cause = "bogus"});
  EXPECT_EQ(&tagged, &failure);
  EXPECT_STREQ(failure.what(), "The service returned invalid or ambiguous JSON.");
  const SyncDiagTag* marker = sync_diag_tag(failure);
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker->reason, "malformed_response");
  EXPECT_EQ(marker->stage, SyncStage::kFeed);
  EXPECT_EQ(marker->http_status, 200);
  EXPECT_EQ(marker->api_code, "other");
  EXPECT_EQ(marker->cause, "none");
}

TEST(SyncDiagTagTest, UnknownReasonBecomesOtherAndAbsentStaysAbsent) {
  core::RuntimeError failure("x");
  tag(failure, {.reason = "key_identity_unbound"});
  const SyncDiagTag* marker = sync_diag_tag(failure);
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker->reason, "other");
  EXPECT_EQ(marker->stage, std::nullopt);
  EXPECT_EQ(marker->api_code, std::nullopt);
  EXPECT_EQ(marker->http_status, std::nullopt);
}

TEST(SyncDiagTagTest, TaggingAgainReplacesAndSurvivesARethrow) {
  try {
    try {
      throw core::ValueError("bad page");
    } catch (core::ValueError& failure) {
      tag(failure, {.reason = "pagination_limit", .stage = SyncStage::kFeed});
      tag(failure, {.reason = "malformed_response", .stage = SyncStage::kFeed, .cause = "malformed_response"});
      throw;
    }
  } catch (const std::exception& caught) {
    const SyncDiagTag* marker = sync_diag_tag(caught);
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->reason, "malformed_response");
    EXPECT_EQ(marker->cause, "malformed_response");
  }
}

TEST(SyncDiagTagTest, AFailureThatIsNotOursIsLeftUntouched) {
  std::runtime_error foreign("foreign");
  EXPECT_EQ(&tag(foreign, {.reason = "malformed_response"}), &foreign);
  EXPECT_EQ(sync_diag_tag(foreign), nullptr);
}

}  // namespace
}  // namespace elvarin::sync
