// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include "api_errors/errors.h"

namespace elvarin::api {
namespace {

using core::json::Value;

template <class E>
E with_extensions(const char* json, const char* code = "x", int status = 409) {
  ProblemMembers members;
  members.extensions = Value::parse(json);
  return E(code, status, std::nullopt, members);
}

struct QuotaCase {
  const char* extensions;
  std::optional<std::string> reason;
  std::optional<std::int64_t> allowance;
  std::optional<std::int64_t> used;
  std::optional<std::string> period_end;
  bool upgrade_available;
  bool billing_allowance;
};
void PrintTo(const QuotaCase& c, std::ostream* out) { *out << (c.extensions != nullptr ? c.extensions : "null"); }

class QuotaAccessorTest : public ::testing::TestWithParam<QuotaCase> {};

TEST_P(QuotaAccessorTest, ReadsOnlyWellShapedValues) {
  const auto& c = GetParam();
  const auto error = with_extensions<QuotaExceededError>(c.extensions, "quota_exceeded", 402);
  EXPECT_EQ(error.reason(), c.reason);
  EXPECT_EQ(error.allowance_minutes(), c.allowance);
  EXPECT_EQ(error.used_minutes(), c.used);
  EXPECT_EQ(error.period_end(), c.period_end);
  EXPECT_EQ(error.upgrade_available(), c.upgrade_available);
  EXPECT_EQ(error.is_billing_allowance(), c.billing_allowance);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, QuotaAccessorTest,
    ::testing::Values(QuotaCase{R"({"reason":"transcription_allowance","allowance_minutes":600,"used_minutes":0,
                     "period_end":"2026-02-01T00:00:00Z","upgrade_available":true})",
                                "transcription_allowance", 600, 0, "2026-02-01T00:00:00Z", true, true},
                      QuotaCase{R"({"period_end":"2026-02-01T00:00:00+01:00"})", std::nullopt, std::nullopt,
                                std::nullopt, "2026-02-01T00:00:00+01:00", false, false},
                      QuotaCase{R"({"reason":"","allowance_minutes":-1,"used_minutes":true,
                     "period_end":"2026-02-01T00:00:00","upgrade_available":1})",
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false},
                      QuotaCase{R"({"reason":"note_style_limit","allowance_minutes":600.0,"used_minutes":"5",
                     "period_end":"soon","upgrade_available":"true"})",
                                "note_style_limit", std::nullopt, std::nullopt, std::nullopt, false, false},
                      QuotaCase{R"({"reason":7,"period_end":""})", std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, false, false}));

TEST(ConflictAccessorTest, ReasonAndKeyReadOnlyTheirKinds) {
  EXPECT_EQ(with_extensions<ConflictError>(R"({"conflict_reason":"key_exists"})").conflict_reason(), "key_exists");
  EXPECT_FALSE(with_extensions<ConflictError>(R"({"conflict_reason":1})").conflict_reason());
  EXPECT_EQ(with_extensions<SubscriptionExistsError>(R"({"conflict_reason":"r"})").conflict_reason(), "r");

  const auto key = with_extensions<KeyExistsError>(R"({"key":{"key_id":"k1"}})").key();
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)["key_id"], "k1");
  EXPECT_FALSE(with_extensions<KeyExistsError>(R"({"key":"k1"})").key());
}

struct RemainingCase {
  const char* extensions;
  std::optional<std::vector<SealingObjectReference>> remaining;
  std::optional<std::int64_t> total;
};
void PrintTo(const RemainingCase& c, std::ostream* out) { *out << (c.extensions != nullptr ? c.extensions : "null"); }

class SealingIncompleteTest : public ::testing::TestWithParam<RemainingCase> {};

TEST_P(SealingIncompleteTest, OneMalformedElementDropsTheWholeList) {
  const auto& c = GetParam();
  const auto error = with_extensions<SealingIncompleteError>(c.extensions, "sealing_incomplete");
  EXPECT_EQ(error.remaining(), c.remaining);
  EXPECT_EQ(error.remaining_total(), c.total);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SealingIncompleteTest,
    ::testing::Values(
        RemainingCase{R"({"remaining":[{"obj":"meeting","id":"m1"},{"obj":"folder","id":"f1"}],"remaining_total":2})",
                      std::vector<SealingObjectReference>{{"meeting", "m1"}, {"folder", "f1"}}, 2},
        RemainingCase{R"({"remaining":[],"remaining_total":0})", std::vector<SealingObjectReference>{}, 0},
        RemainingCase{R"({"remaining":[{"obj":"meeting","id":"m1"},{"obj":"folder"}],"remaining_total":-1})",
                      std::nullopt, std::nullopt},
        RemainingCase{R"({"remaining":[{"obj":"","id":"m1"}],"remaining_total":true})", std::nullopt, std::nullopt},
        RemainingCase{R"({"remaining":[["meeting","m1"]],"remaining_total":2.0})", std::nullopt, std::nullopt},
        RemainingCase{R"({"remaining":{"obj":"meeting","id":"m1"}})", std::nullopt, std::nullopt}));

TEST(SealingNotStartedTest, ReasonIsTextOnly) {
  EXPECT_EQ(with_extensions<SealingNotStartedError>(R"({"reason":"not_migrating"})").reason(), "not_migrating");
  EXPECT_FALSE(with_extensions<SealingNotStartedError>(R"({"reason":null})").reason());
}

struct TwoFactorCase {
  const char* extensions;
  std::optional<std::int64_t> attempts;
  std::optional<std::string> reason;
};
void PrintTo(const TwoFactorCase& c, std::ostream* out) { *out << (c.extensions != nullptr ? c.extensions : "null"); }

class TwoFactorSanitizingTest : public ::testing::TestWithParam<TwoFactorCase> {};

TEST_P(TwoFactorSanitizingTest, KeepsOnlyTheSafeClassification) {
  const auto& c = GetParam();
  ProblemMembers members;
  members.title = "Title";
  members.type = "urn:t";
  members.instance = "/v1/me/two-factor";
  members.retry_after = Seconds{5};
  members.extensions = Value::parse(c.extensions);
  const TwoFactorCodeInvalidError code_error("anything", 400, "Your code 123456 was wrong", members);
  EXPECT_EQ(code_error.code(), "two_factor_code_invalid");
  EXPECT_EQ(code_error.status(), 400);
  EXPECT_FALSE(code_error.detail());
  EXPECT_FALSE(code_error.title());
  EXPECT_FALSE(code_error.type());
  EXPECT_FALSE(code_error.instance());
  EXPECT_FALSE(code_error.retry_after());
  EXPECT_EQ(code_error.attempts_remaining(), c.attempts);
  for (const auto& [name, value] : code_error.extensions().items()) {
    EXPECT_TRUE(name == "reason" || name == "attempts_remaining") << name;
  }
  const TwoFactorConflictError conflict("x", 409, std::nullopt, members);
  EXPECT_EQ(conflict.code(), "two_factor_conflict");
  EXPECT_EQ(conflict.reason(), c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, TwoFactorSanitizingTest,
    ::testing::Values(TwoFactorCase{R"({"attempts_remaining":0,"reason":"not_pending"})", 0, "not_pending"},
                      TwoFactorCase{R"({"attempts_remaining":5,"reason":"organization_managed"})", 5,
                                    "organization_managed"},
                      TwoFactorCase{R"({"attempts_remaining":6,"reason":"beta_only"})", std::nullopt, std::nullopt},
                      TwoFactorCase{R"({"attempts_remaining":true,"reason":"already_enabled","x":1})", std::nullopt,
                                    "already_enabled"},
                      TwoFactorCase{R"({"attempts_remaining":"3","reason":5})", std::nullopt, std::nullopt},
                      TwoFactorCase{R"({"attempts_remaining":-1})", std::nullopt, std::nullopt},
                      TwoFactorCase{R"({"attempts_remaining":3.0})", std::nullopt, std::nullopt},
                      TwoFactorCase{R"({})", std::nullopt, std::nullopt}));

TEST(TwoFactorSanitizingTest, FromProblemDropsProseOfTwoFactorCodes) {
  const auto error = from_problem(
      Value::parse(R"({"code":"two_factor_unavailable","detail":"d","reason":"sign_in_method","extra":1})"), 403);
  EXPECT_EQ(error->code(), "two_factor_unavailable");
  EXPECT_FALSE(error->detail());
  EXPECT_EQ(error->extensions(), Value::parse(R"({"reason":"sign_in_method"})"));
  EXPECT_EQ(error->server_message(), "two_factor_unavailable (403)");
}

}  // namespace
}  // namespace elvarin::api
