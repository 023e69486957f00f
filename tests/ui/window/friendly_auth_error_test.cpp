// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/sign_in/friendly_auth_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "api_errors/from_problem.h"
#include "net_port/transport_error.h"

namespace elvarin::ui {
namespace {

const std::string kUnreachable = "Elvarin couldn't reach the sign-in service. Check your connection and try again.";
const std::string kGeneric = "Elvarin couldn't complete sign-in. Try again, or reset your password.";

api::APIErrorPtr problem(std::string_view code, int status, std::string_view detail = {}) {
  core::json::Value document = core::json::Value::object();
  document["code"] = std::string(code);
  if (!detail.empty()) document["detail"] = std::string(detail);
  return api::from_problem(document, status);
}

TEST(FriendlyAuthErrorTest, TheBackendCodeDecidesAndServerDetailNeverShows) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"unauthorized", "That email, password, or verification code wasn't accepted. Try again."},
      {"forbidden",
       "That sign-in method isn't available for this account. Use Work SSO if your organization requires it."},
      {"invalid_request", "Check the email and password requirements, then try again."},
      {"conflict", "An account may already exist. Try Sign In or Forgot Password."},
      {"rate_limited", "There were too many sign-in attempts. Wait a moment, then try again."},
      {"internal", "The sign-in service is temporarily unavailable. Try again shortly."},
      {"provider_unavailable", "The sign-in service is temporarily unavailable. Try again shortly."},
      {"invalid_grant", kGeneric},
  };
  for (const auto& [code, sentence] : cases) {
    SCOPED_TRACE(code);
    const auto error = problem(code, 400, "network down at provider secret-idp for ada@example.com");
    EXPECT_EQ(friendly_auth_error(*error), sentence);
  }
}

TEST(FriendlyAuthErrorTest, TransportFailuresWithoutACodeCannotReachTheService) {
  for (const auto failure : {net::TransportFailure::kConnect, net::TransportFailure::kTimeout,
                             net::TransportFailure::kReceive, net::TransportFailure::kResolve}) {
    SCOPED_TRACE(std::string(net::to_token(failure)));
    EXPECT_EQ(friendly_auth_error(net::TransportError(failure)), kUnreachable);
  }
  EXPECT_EQ(friendly_auth_error(core::TimeoutError("The request deadline elapsed.")), kUnreachable);
  EXPECT_EQ(friendly_auth_error(std::runtime_error("read timed out")), kUnreachable);
  EXPECT_EQ(friendly_auth_error(std::runtime_error("Network is unreachable")), kUnreachable);
  EXPECT_EQ(friendly_auth_error(std::runtime_error("something else")), kGeneric);
  EXPECT_EQ(friendly_auth_error(std::exception_ptr()), kGeneric);
  EXPECT_EQ(friendly_auth_error(std::make_exception_ptr(42)), kGeneric);
}

TEST(FriendlyAuthErrorTest, CodesKeepOnlySixAsciiDigits) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"123456", "123456"},
      {"12 34 56", "123456"},
      {"123-456", "123456"},
      {" 1a2b3c4d5e6f ", "123456"},
      {"12345", std::nullopt},
      {"1234567", std::nullopt},
      {"", std::nullopt},
      // Digits of other scripts are not ASCII digits.
      {"١٢٣٤٥٦", std::nullopt},
  };
  for (const auto& [typed, code] : cases) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(email_verification_code(typed), code);
  }
}

TEST(FriendlyAuthErrorTest, LegacyServersNameASpentChallengeInTheirDetail) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"MFA challenge already used", true},
      {"The challenge has EXPIRED.", true},
      {"Invalid challenge", true},
      {"The code is wrong.", false},
      {"challenge", false},
      {"", false},
  };
  for (const auto& [detail, unusable] : cases) {
    SCOPED_TRACE(detail);
    EXPECT_EQ(legacy_mfa_challenge_unusable(*problem("unauthorized", 401, detail)), unusable);
  }
}

TEST(FriendlyAuthErrorTest, TheWaitIsRoundedUpOnlyForAUsableRetryAfter) {
  const std::string moment = "Too many attempts. Wait a moment, then enter a new code.";
  const std::vector<std::pair<std::optional<double>, std::string>> cases = {
      {12.2, "Too many attempts. Wait about 13 seconds, then enter a new code."},
      {1, "Too many attempts. Wait about 1 seconds, then enter a new code."},
      {3600, "Too many attempts. Wait about 3600 seconds, then enter a new code."},
      {0, moment},
      {-5, moment},
      {3600.5, moment},
      {std::numeric_limits<double>::quiet_NaN(), moment},
      {std::nullopt, moment},
  };
  for (const auto& [seconds, text] : cases) {
    SCOPED_TRACE(seconds ? std::to_string(*seconds) : "none");
    std::optional<api::Seconds> retry_after;
    if (seconds) retry_after = api::Seconds(*seconds);
    EXPECT_EQ(too_many_attempts_text(retry_after), text);
  }
}

}  // namespace
}  // namespace elvarin::ui
