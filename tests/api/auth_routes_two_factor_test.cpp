// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

#include "account_routes_fake_pipeline.h"
#include "api/routes/auth_two_factor_refusal.h"
#include "api/routes/auth_two_factor_routes.h"
#include "api/routes/two_factor_port_adapter.h"
#include "net_port/transport_error.h"

namespace elvarin::api {
namespace {

using Value = core::json::Value;

const Value kStatus = Value::object(
    {{"enabled", false}, {"pending", false}, {"available", true}, {"password_step_up", true}, {"reason", nullptr}});
const Value kEnrollment = Value::object({{"enrollment_id", "enr-1"},
                                         {"secret", "JBSWY3DPEHPK3PXP"},
                                         {"otpauth_uri", "otpauth://totp/Elvarin:a?secret=JBSWY3DPEHPK3PXP"},
                                         {"expires_in", 600}});

struct RouteRow {
  const char* name;
  std::function<void(AuthTwoFactorRoutes&)> call;
  Answer answer;
  const char* method;
  const char* path;
  std::optional<std::string> body;  // none: no body at all
};

std::vector<RouteRow> route_rows() {
  return {
      {"Status", [](AuthTwoFactorRoutes& r) { r.two_factor_status(); }, reply(200, kStatus), "GET", "/v1/me/two-factor",
       std::nullopt},
      {"Reauthenticate", [](AuthTwoFactorRoutes& r) { r.reauthenticate("pw"); }, reply_empty(), "POST",
       "/v1/me/reauthenticate", R"({"password":"pw"})"},
      {"ReauthMfa", [](AuthTwoFactorRoutes& r) { r.complete_reauthentication_mfa("mfa-1", "123456"); }, reply_empty(),
       "POST", "/v1/me/reauthenticate/mfa", R"({"challenge_id":"mfa-1","code":"123456"})"},
      {"StartEnrollment", [](AuthTwoFactorRoutes& r) { r.start_two_factor_enrollment(); }, reply(201, kEnrollment),
       "POST", "/v1/me/two-factor/enrollment", "{}"},
      {"VerifyEnrollment", [](AuthTwoFactorRoutes& r) { r.verify_two_factor_enrollment("enr-1", "123456"); },
       reply(200, Value::object({{"enabled", true}})), "POST", "/v1/me/two-factor/enrollment/verify",
       R"({"enrollment_id":"enr-1","code":"123456"})"},
      {"CancelEnrollment", [](AuthTwoFactorRoutes& r) { r.cancel_two_factor_enrollment(); }, reply_empty(), "DELETE",
       "/v1/me/two-factor/enrollment", std::nullopt},
      {"Remove", [](AuthTwoFactorRoutes& r) { r.remove_two_factor(); }, reply_empty(), "DELETE", "/v1/me/two-factor",
       std::nullopt},
  };
}

// Every route: bearer, fenced to the current boundary, under the JSON cap.
TEST(TwoFactorRoutesTest, RequestShapes) {
  for (const RouteRow& row : route_rows()) {
    SCOPED_TRACE(row.name);
    FakeRoutePipeline pipeline;
    pipeline.credential_state().clear_session(*pipeline.store);  // boundary 1
    pipeline.store->save(TokenPair{"acc", "ref", std::chrono::seconds(60)});
    pipeline.answers.push_back(row.answer);
    AuthTwoFactorRoutes routes(pipeline);
    row.call(routes);
    ASSERT_EQ(pipeline.sent.size(), 1u);
    const auto& sent = pipeline.sent[0];
    EXPECT_EQ(sent.method, row.method);
    EXPECT_EQ(sent.path, row.path);
    EXPECT_EQ(sent.json.has_value(), row.body.has_value());
    if (row.body) {
      EXPECT_EQ(sent.body(), *row.body);
    }
    EXPECT_TRUE(sent.authenticated);
    EXPECT_EQ(sent.credential_boundary, std::optional<std::uint64_t>(1));
    EXPECT_EQ(sent.route_cap, std::optional<std::size_t>(65'536));
  }
}

// A 2xx status a route does not accept.
TEST(TwoFactorRoutesTest, UnexpectedSuccessStatusIsRefused) {
  struct Row {
    std::function<void(AuthTwoFactorRoutes&)> call;
    Answer answer;
  };
  const std::vector<Row> rows = {
      {[](AuthTwoFactorRoutes& r) { r.reauthenticate("pw"); }, reply(200, Value::object())},
      {[](AuthTwoFactorRoutes& r) { r.two_factor_status(); }, reply_empty(204)},
      {[](AuthTwoFactorRoutes& r) { r.start_two_factor_enrollment(); }, reply(200, kEnrollment)},
      {[](AuthTwoFactorRoutes& r) { r.remove_two_factor(); }, reply(200, Value::object())},
      {[](AuthTwoFactorRoutes& r) { r.complete_reauthentication_mfa("m", "1"); }, reply(202, Value::object())},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    FakeRoutePipeline pipeline;
    pipeline.answers.push_back(rows[i].answer);
    AuthTwoFactorRoutes routes(pipeline);
    const auto error = raised<core::ValueError>([&] { rows[i].call(routes); });
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(), "Invalid two-factor response status.");
  }
}

TEST(TwoFactorRoutesTest, ReauthenticationProofOrChallenge) {
  FakeRoutePipeline pipeline;
  AuthTwoFactorRoutes routes(pipeline);
  pipeline.answers.push_back(reply_empty());
  EXPECT_TRUE(routes.reauthenticate("pw").authenticated());
  pipeline.answers.push_back(reply(202, mfa_json("mfa-3")));
  const PasswordReauthResult result = routes.reauthenticate("pw");
  ASSERT_TRUE(result.mfa_required());
  EXPECT_EQ(result.challenge->challenge_id, "mfa-3");
}

TEST(TwoFactorRoutesTest, BodiesThatAreNotObjectsOrNotJson) {
  for (const std::string body : {"[1]", "\"x\"", "{\"enabled\": ", "\xEF\xBB\xBF{}"}) {
    SCOPED_TRACE(body);
    FakeRoutePipeline pipeline;
    pipeline.answers.push_back(reply_raw(200, body));
    const auto error = raised<core::ValueError>([&] { AuthTwoFactorRoutes(pipeline).two_factor_status(); });
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(), "Invalid two-factor response.");
  }
}

TEST(TwoFactorRoutesTest, VerificationNeedsEnabledExactlyTrue) {
  for (const Value& enabled : {Value("true"), Value(false), Value(1), Value(nullptr)}) {
    SCOPED_TRACE(enabled.dump());
    FakeRoutePipeline pipeline;
    pipeline.answers.push_back(reply(200, Value::object({{"enabled", enabled}})));
    const auto error =
        raised<core::ValueError>([&] { AuthTwoFactorRoutes(pipeline).verify_two_factor_enrollment("e", "1"); });
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(), "Invalid two-factor verification response.");
  }
  FakeRoutePipeline pipeline;
  pipeline.answers.push_back(reply(200, Value::object({{"enabled", true}, {"extra", 1}})));
  EXPECT_EQ(AuthTwoFactorRoutes(pipeline).verify_two_factor_enrollment("e", "1"), Value::object({{"enabled", true}}));
}

TEST(TwoFactorRoutesTest, TransportFailuresReadAsUnreachable) {
  const std::vector<std::function<void()>> failures = {
      [] { throw net::TransportError(net::TransportFailure::kConnect); },
      [] { throw ConnectionError("socket closed by peer 10.0.0.1"); },
      [] { throw core::TimeoutError("timed out"); },
  };
  for (const auto& failure : failures) {
    FakeRoutePipeline pipeline;
    pipeline.answers.push_back([failure](const SentRequest&) -> Response {
      failure();
      return {};
    });
    const auto error = raised<ConnectionError>([&] { AuthTwoFactorRoutes(pipeline).remove_two_factor(); });
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(), "Couldn't reach Elvarin.");
  }
}

TEST(TwoFactorRoutesTest, MovedBoundaryWinsOverTheRefusal) {
  FakeRoutePipeline pipeline;
  pipeline.answers.push_back([&](const SentRequest&) -> Response {
    pipeline.credential_state().clear_session(*pipeline.store);
    throw TwoFactorCodeInvalidError("two_factor_code_invalid", 400);
  });
  EXPECT_TRUE(raised<StaleSessionRefusal>([&] { AuthTwoFactorRoutes(pipeline).remove_two_factor(); }));
}

TEST(TwoFactorRoutesTest, GivenStaleBoundaryIsRefusedBeforeSending) {
  FakeRoutePipeline pipeline;
  pipeline.credential_state().clear_session(*pipeline.store);
  EXPECT_TRUE(raised<StaleSessionRefusal>([&] { AuthTwoFactorRoutes(pipeline).two_factor_status(0); }));
  EXPECT_TRUE(pipeline.sent.empty());
}

// The rebuild of refusals met on the two-factor path.
struct RefusalRow {
  const char* name;
  int status;
  Value document;
  const char* path;
  const char* type_token;
  const char* code;
  std::optional<std::string> detail;
  bool keeps_extensions;
};
void PrintTo(const RefusalRow& c, std::ostream* out) { *out << c.name; }

class TwoFactorRouteRefusalTest : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(TwoFactorRouteRefusalTest, RebuiltWithoutProse) {
  const RefusalRow& row = GetParam();
  FakeRoutePipeline pipeline;
  pipeline.answers.push_back(refuse(row.status, row.document, Seconds(7.0)));
  AuthTwoFactorRoutes routes(pipeline);
  try {
    if (std::string_view(row.path) == "/v1/me/reauthenticate") {
      routes.reauthenticate("pw");
    } else {
      routes.remove_two_factor();
    }
    FAIL() << "raised nothing";
  } catch (const ElvarinAPIError& error) {
    EXPECT_EQ(error.type_token(), row.type_token);
    EXPECT_EQ(error.code(), row.code);
    EXPECT_EQ(error.status(), row.status);
    EXPECT_EQ(error.detail(), row.detail);
    EXPECT_FALSE(error.title().has_value());
    EXPECT_FALSE(error.type().has_value());
    EXPECT_FALSE(error.instance().has_value());
    // Two-factor types keep no Retry-After; every other type keeps it.
    const bool two_factor_type = std::string_view(row.type_token).starts_with("TwoFactor");
    EXPECT_EQ(error.retry_after(), two_factor_type ? std::nullopt : std::optional<Seconds>(Seconds(7.0)));
    EXPECT_EQ(!error.extensions().empty(), row.keeps_extensions);
    EXPECT_FALSE(error.cause());
  }
}

Value doc(const char* code) {
  return Value::object({{"code", code},
                        {"title", "Nope"},
                        {"detail", "server prose"},
                        {"type", "https://x"},
                        {"instance", "/i"},
                        {"attempts_remaining", 3},
                        {"hint", "h"}});
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, TwoFactorRouteRefusalTest,
    ::testing::Values(RefusalRow{"UnknownCode", 409, doc("enrollment_locked"), "/v1/me/two-factor", "ElvarinAPIError",
                                 "two_factor_failed", std::nullopt, false},
                      RefusalRow{"WrongPassword", 400, doc("invalid_request"), "/v1/me/reauthenticate",
                                 "InvalidRequestError", "invalid_request", "That password didn't work.", false},
                      RefusalRow{"InvalidRequestElsewhere", 400, doc("invalid_request"), "/v1/me/two-factor",
                                 "InvalidRequestError", "invalid_request", std::nullopt, false},
                      RefusalRow{"StepUpKeepsTypeNotExtensions", 403, doc("step_up_required"), "/v1/me/two-factor",
                                 "StepUpRequiredError", "step_up_required", std::nullopt, false},
                      RefusalRow{"CodeInvalidKeepsAttempts", 400, doc("two_factor_code_invalid"), "/v1/me/two-factor",
                                 "TwoFactorCodeInvalidError", "two_factor_code_invalid", std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TwoFactorRefusalRebuildTest, AttemptsSurviveOnTheTypedError) {
  const APIErrorPtr source = from_problem(doc("two_factor_code_invalid"), 400);
  const APIErrorPtr rebuilt = rebuild_two_factor_refusal(*source, "/v1/me/two-factor/enrollment/verify");
  const auto* typed = dynamic_cast<const TwoFactorCodeInvalidError*>(rebuilt.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->attempts_remaining(), std::optional<std::int64_t>(3));
}

// The controller's port runs the same routes with the boundary it was given.
TEST(TwoFactorPortAdapterTest, ForwardsWithTheGivenBoundary) {
  auto pipeline = std::make_shared<FakeRoutePipeline>();
  TwoFactorPortAdapter adapter(pipeline);
  EXPECT_EQ(adapter.credential_boundary(), 0u);
  pipeline->answers.push_back(reply(200, kStatus));
  EXPECT_TRUE(adapter.two_factor_status(0).available);
  EXPECT_EQ(pipeline->sent.back().credential_boundary, std::optional<std::uint64_t>(0));
  pipeline->answers.push_back(reply(200, Value::object({{"enabled", true}})));
  EXPECT_NO_THROW(adapter.verify_two_factor_enrollment("enr-1", "123456", 0));
  EXPECT_TRUE(raised<StaleSessionRefusal>([&] { adapter.remove_two_factor(5); }));
  EXPECT_TRUE(raised<core::ValueError>([] { TwoFactorPortAdapter(nullptr); }));
}

}  // namespace
}  // namespace elvarin::api
