// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/routes/upload_retry.h"

#include <gtest/gtest.h>

#include "api_errors/problem_errors.h"
#include "meeting_routes_fakes_test.h"

namespace elvarin::api {
namespace {

const ContentRequest kChunk{"PUT", "/v1/meetings/m/audio/u/0", {}};

struct RetryCase {
  const char* name;
  std::vector<Answer> script;
  int attempts;
  bool succeeds;
  std::size_t sends;
  std::vector<double> waits;
  const char* error_type;  // type token of the raised failure
};
void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }

class RetryLoopTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryLoopTest, SendsWaitsAndEndsAsTabled) {
  const RetryCase& c = GetParam();
  FakeContext fake;
  fake.sender.script.assign(c.script.begin(), c.script.end());
  fake.sender.fallback = ok();
  if (c.succeeds) {
    EXPECT_EQ(request_with_retry(fake.context(), kChunk, c.attempts).status, 200);
  } else {
    try {
      request_with_retry(fake.context(), kChunk, c.attempts);
      ADD_FAILURE() << "no failure";
    } catch (const core::Error& e) {
      EXPECT_EQ(e.type_token(), c.error_type);
    }
  }
  EXPECT_EQ(fake.sender.sent.size(), c.sends);
  EXPECT_EQ(fake.waits(), c.waits);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RetryLoopTest,
    ::testing::Values(
        RetryCase{"Unavailable503TwiceThenSuccess", {refuse(503), refuse(503)}, 4, true, 3, {0.5, 1.0}, ""},
        RetryCase{"BudgetSpentRaisesTheLastRefusal",
                  {refuse(503), refuse(503), refuse(503), refuse(503)},
                  4,
                  false,
                  4,
                  {0.5, 1.0, 2.0},
                  "ProviderUnavailableError"},
        RetryCase{"InternalIsRetried", {refuse(500)}, 4, true, 2, {0.5}, ""},
        RetryCase{"RetryAfterOverTheCapEndsAtOnce", {refuse(429, "", 120.0)}, 4, false, 1, {}, "RateLimitedError"},
        RetryCase{"RetryAfterAtTheCapIsHonoured", {refuse(429, "", 60.0)}, 4, true, 2, {60.0}, ""},
        RetryCase{
            "RetryAfterReplacesTheBackoff", {refuse(503, "", 3.0), refuse(503, "", 0.25)}, 4, true, 3, {3.0, 0.25}, ""},
        RetryCase{"BadRequestIsNotRetried", {refuse(400)}, 4, false, 1, {}, "InvalidRequestError"},
        RetryCase{"NotFoundIsNotRetried", {refuse(404)}, 4, false, 1, {}, "NotFoundError"},
        RetryCase{"TransportFailuresBackOff", {drop_connection(), drop_connection()}, 4, true, 3, {0.5, 1.0}, ""},
        RetryCase{"TransportFailureOnTheLastAttempt",
                  {drop_connection(), drop_connection()},
                  2,
                  false,
                  2,
                  {0.5},
                  "TransportError"},
        RetryCase{"ABudgetBelowOneStillSendsOnce", {refuse(503)}, 0, false, 1, {}, "ProviderUnavailableError"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RetryLoopUpgradeTest, LatchedUpgradeEndsTheLoopBeforeAnyWait) {
  for (const auto& failure : {refuse(503), drop_connection()}) {
    FakeContext fake;
    fake.upgrade_latched = true;
    fake.sender.script = {failure};
    EXPECT_THROW(request_with_retry(fake.context(), kChunk, 4), UpgradeRequiredError);
    EXPECT_EQ(fake.sender.sent.size(), 1u);
    EXPECT_TRUE(fake.waits().empty());
  }
}

TEST(RetryLoopUpgradeTest, TheSameRequestIsSentEachAttempt) {
  FakeContext fake;
  ContentRequest request{"POST", "/v1/meetings/m/transcribe", {}};
  request.options.json = core::json::Value{{"vocabulary", core::json::Value::array()}};
  request.options.headers.push_back({"Idempotency-Key", "k-1"});
  fake.sender.script = {refuse(503)};
  request_with_retry(fake.context(), request, 4);
  ASSERT_EQ(fake.sender.sent.size(), 2u);
  for (const auto& sent : fake.sender.sent) {
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/v1/meetings/m/transcribe");
    EXPECT_EQ(*sent.options.json, *request.options.json);
    ASSERT_EQ(sent.options.headers.size(), 1u);
    EXPECT_EQ(sent.options.headers[0].value, "k-1");
  }
}

}  // namespace
}  // namespace elvarin::api
