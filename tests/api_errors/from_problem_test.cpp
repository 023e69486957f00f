// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api_errors/from_problem.h"

#include <gtest/gtest.h>

#include "api_errors/errors.h"

namespace elvarin::api {
namespace {

using core::json::Value;

struct CodeCase {
  const char* code;
  const char* type_token;
};
void PrintTo(const CodeCase& c, std::ostream* out) { *out << (c.code != nullptr ? c.code : "null"); }

class CodeTypeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(CodeTypeTest, EachKnownCodeGivesItsOwnType) {
  const auto& c = GetParam();
  const auto error = from_problem(Value{{"code", c.code}}, 422);
  EXPECT_EQ(error->type_token(), c.type_token);
  EXPECT_EQ(error->status(), 422);
  EXPECT_EQ(error->code(), c.code);
}

INSTANTIATE_TEST_SUITE_P(
    AllCodes, CodeTypeTest,
    ::testing::Values(
        CodeCase{"invalid_request", "InvalidRequestError"}, CodeCase{"unauthorized", "UnauthorizedError"},
        CodeCase{"token_expired", "TokenExpiredError"}, CodeCase{"forbidden", "ForbiddenError"},
        CodeCase{"step_up_required", "StepUpRequiredError"},
        CodeCase{"mfa_enrollment_required", "MFAEnrollmentRequiredError"},
        CodeCase{"two_factor_unavailable", "TwoFactorUnavailableError"},
        CodeCase{"two_factor_conflict", "TwoFactorConflictError"},
        CodeCase{"two_factor_code_invalid", "TwoFactorCodeInvalidError"},
        CodeCase{"two_factor_enrollment_expired", "TwoFactorEnrollmentExpiredError"},
        CodeCase{"not_found", "NotFoundError"}, CodeCase{"conflict", "ConflictError"},
        CodeCase{"payload_too_large", "PayloadTooLargeError"}, CodeCase{"quota_exceeded", "QuotaExceededError"},
        CodeCase{"billing_unavailable", "BillingUnavailableError"},
        CodeCase{"billing_not_purchasable", "BillingNotPurchasableError"},
        CodeCase{"subscription_exists", "SubscriptionExistsError"},
        CodeCase{"subscription_bound_elsewhere", "SubscriptionBoundElsewhereError"},
        CodeCase{"no_stripe_subscription", "NoStripeSubscriptionError"}, CodeCase{"rate_limited", "RateLimitedError"},
        CodeCase{"provider_unavailable", "ProviderUnavailableError"}, CodeCase{"internal", "InternalError"},
        CodeCase{"key_not_registered", "KeyNotRegisteredError"}, CodeCase{"malformed", "MalformedKeyError"},
        CodeCase{"sealed_v2_ready_refused", "SealedV2ReadyRefusedError"},
        CodeCase{"sealing_disabled", "SealingDisabledError"}, CodeCase{"sealing_ineligible", "SealingIneligibleError"},
        CodeCase{"sealing_incomplete", "SealingIncompleteError"},
        CodeCase{"sealing_not_started", "SealingNotStartedError"}, CodeCase{"some_future_code", "ElvarinAPIError"},
        CodeCase{"Conflict", "ElvarinAPIError"}));

TEST(FromProblemTest, SubclassesSitUnderTheirNamedBases) {
  EXPECT_NE(dynamic_cast<ConflictError*>(from_problem(Value{{"code", "subscription_exists"}}, 409).get()), nullptr);
  EXPECT_NE(dynamic_cast<ConflictError*>(from_problem(Value{{"code", "no_stripe_subscription"}}, 409).get()), nullptr);
  EXPECT_NE(dynamic_cast<TwoFactorError*>(from_problem(Value{{"code", "two_factor_conflict"}}, 409).get()), nullptr);
  EXPECT_EQ(dynamic_cast<NotFoundError*>(from_problem(Value{{"code", "key_not_registered"}}, 404).get()), nullptr);
}

struct FallbackCase {
  int status;
  const char* code;
  const char* type_token;
};
void PrintTo(const FallbackCase& c, std::ostream* out) {
  *out << c.status << " " << (c.code != nullptr ? c.code : "null");
}

class StatusFallbackTest : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(StatusFallbackTest, NoUsableCodeFallsBackOnTheStatus) {
  const auto& c = GetParam();
  for (const Value& body : {Value(), Value::object(), Value{{"code", ""}}, Value{{"code", 7}},
                            Value("<html>Bad gateway</html>"), Value::array({1, 2})}) {
    const auto error = from_problem(body, c.status);
    EXPECT_EQ(error->code(), c.code) << body.dump();
    EXPECT_EQ(error->type_token(), c.type_token) << body.dump();
    EXPECT_EQ(error->status(), c.status);
  }
}

INSTANTIATE_TEST_SUITE_P(Statuses, StatusFallbackTest,
                         ::testing::Values(FallbackCase{400, "invalid_request", "InvalidRequestError"},
                                           FallbackCase{401, "unauthorized", "UnauthorizedError"},
                                           FallbackCase{402, "quota_exceeded", "QuotaExceededError"},
                                           FallbackCase{403, "forbidden", "ForbiddenError"},
                                           FallbackCase{404, "not_found", "NotFoundError"},
                                           FallbackCase{409, "conflict", "ConflictError"},
                                           FallbackCase{413, "payload_too_large", "PayloadTooLargeError"},
                                           FallbackCase{429, "rate_limited", "RateLimitedError"},
                                           FallbackCase{500, "internal", "InternalError"},
                                           FallbackCase{503, "provider_unavailable", "ProviderUnavailableError"},
                                           FallbackCase{418, "internal", "InternalError"},
                                           FallbackCase{302, "internal", "InternalError"},
                                           FallbackCase{502, "internal", "InternalError"}));

TEST(FromProblemTest, HtmlPageOn503IsProviderUnavailableWithoutProse) {
  const auto error = from_problem(Value("<html><body>oops</body></html>"), 503);
  ASSERT_NE(dynamic_cast<ProviderUnavailableError*>(error.get()), nullptr);
  EXPECT_EQ(error->code(), "provider_unavailable");
  EXPECT_FALSE(error->detail());
  EXPECT_EQ(error->server_message(), "provider_unavailable (503)");
  EXPECT_TRUE(error->retryable());
}

TEST(FromProblemTest, TeapotWithoutDocumentIsRetryableInternal) {
  const auto error = from_problem(Value(), 418);
  EXPECT_EQ(error->code(), "internal");
  EXPECT_EQ(error->status(), 418);
  EXPECT_TRUE(error->retryable());
}

TEST(FromProblemTest, UnknownCodeOnConflictKeepsCodeAndMembers) {
  const auto body = Value::parse(R"({"code":"brand_new","detail":"d","hint":{"a":[1]},"count":2})");
  const auto error = from_problem(body, 409);
  EXPECT_EQ(error->type_token(), "ElvarinAPIError");
  EXPECT_EQ(dynamic_cast<ConflictError*>(error.get()), nullptr);
  EXPECT_EQ(error->code(), "brand_new");
  EXPECT_EQ(error->extensions(), Value::parse(R"({"hint":{"a":[1]},"count":2})"));
  EXPECT_FALSE(error->retryable());
}

TEST(FromProblemTest, WireStatusAndHeaderRetryAfterWinOverTheDocument) {
  const auto body = Value::parse(R"({"code":"not_found","status":500,"retry_after":30,"instance":"/v1/x"})");
  const auto error = from_problem(body, 404);
  EXPECT_EQ(error->status(), 404);
  EXPECT_FALSE(error->retry_after());
  EXPECT_TRUE(error->extensions().empty());
  EXPECT_EQ(error->instance(), "/v1/x");

  const auto with_header = from_problem(body, 429, Seconds{2.5});
  EXPECT_EQ(with_header->retry_after(), Seconds{2.5});
}

TEST(FromProblemTest, ProseMembersAreTakenOnlyAsNonEmptyText) {
  const auto body = Value::parse(R"({"code":"conflict","detail":"","title":5,"type":"about:blank","instance":null})");
  const auto error = from_problem(body, 409);
  EXPECT_FALSE(error->detail());
  EXPECT_FALSE(error->title());
  EXPECT_EQ(error->type(), "about:blank");
  EXPECT_FALSE(error->instance());
  EXPECT_TRUE(error->extensions().empty());
}

struct MessageCase {
  const char* body;
  int status;
  const char* server_message;
};
void PrintTo(const MessageCase& c, std::ostream* out) {
  *out << c.status << " " << (c.body != nullptr ? c.body : "null");
}

class ServerMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ServerMessageTest, DetailThenTitleThenCodeAndStatus) {
  const auto& c = GetParam();
  EXPECT_EQ(from_problem(Value::parse(c.body), c.status)->server_message(), c.server_message);
}

INSTANTIATE_TEST_SUITE_P(Messages, ServerMessageTest,
                         ::testing::Values(MessageCase{R"({"detail":"D","title":"T"})", 400, "D"},
                                           MessageCase{R"({"title":"T"})", 400, "T"},
                                           MessageCase{R"({"code":"conflict"})", 409, "conflict (409)"},
                                           MessageCase{R"({})", 404, "not_found (404)"}));

TEST(FromProblemTest, WhatNeverCarriesServerProse) {
  const auto error = from_problem(Value::parse(R"({"code":"conflict","detail":"secret meeting title"})"), 409);
  EXPECT_STREQ(error->what(), "conflict (409)");
  const auto odd = from_problem(Value::parse(R"({"code":"Meeting 'Board' exists","detail":"x"})"), 409);
  EXPECT_STREQ(odd->what(), "unrecognised error code (409)");
  EXPECT_EQ(odd->code(), "Meeting 'Board' exists");
}

TEST(FromProblemTest, DebugTextNamesTypeCodeStatusAndDetailOnly) {
  const auto error =
      from_problem(Value::parse(R"({"code":"not_found","detail":"gone","title":"T","secret":"s"})"), 404);
  EXPECT_EQ(error->debug_text(), "NotFoundError(code='not_found', status=404, detail='gone')");
  EXPECT_EQ(from_problem(Value(), 500)->debug_text(), "InternalError(code='internal', status=500, detail=None)");
}

TEST(FromProblemTest, RaiseThrowsTheDynamicType) {
  const auto error = from_problem(Value{{"code", "rate_limited"}}, 429);
  EXPECT_THROW(error->raise(), RateLimitedError);
  try {
    error->raise();
  } catch (const ElvarinAPIError& caught) {
    EXPECT_EQ(caught.type_token(), "RateLimitedError");
    EXPECT_NE(&caught, error.get());
  }
}

TEST(FromProblemTest, ExtensionsAreSharedBetweenCopiesAndReservedNamesNeverEnter) {
  ProblemMembers members;
  members.extensions = Value::parse(R"({"code":"x","detail":"y","status":1,"keep":[1,2]})");
  const ElvarinAPIError error("conflict", 409, std::nullopt, members);
  EXPECT_EQ(error.extensions(), Value::parse(R"({"keep":[1,2]})"));
  const auto copy = error.clone();
  EXPECT_EQ(copy->extensions(), error.extensions());
  const ElvarinAPIError shared = error;
  EXPECT_EQ(&shared.extensions(), &error.extensions());
  // A non-object given as extensions counts as none.
  members.extensions = Value::array({1});
  EXPECT_TRUE(ElvarinAPIError("conflict", 409, std::nullopt, members).extensions().empty());
}

}  // namespace
}  // namespace elvarin::api
