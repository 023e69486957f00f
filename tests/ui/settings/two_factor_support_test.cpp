// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/settings/two_factor_support.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QValidator>
#include <memory>
#include <stdexcept>

#include "api/two_factor/two_factor_copy.h"
#include "api_errors/problem_errors.h"
#include "api_errors/two_factor_errors.h"
#include "ui/settings/setup_material.h"
#include "ui_kit/thread_test_app.h"

namespace elvarin::ui::settings {
namespace {

using Clock = std::chrono::steady_clock;

std::string copy(std::string_view key) { return std::string(api::two_factor_copy(key)); }

api::ProblemMembers with(core::json::Value extensions, std::optional<api::Seconds> retry_after = std::nullopt) {
  api::ProblemMembers members;
  members.extensions = std::move(extensions);
  members.retry_after = retry_after;
  return members;
}

struct FailureCase {
  const char* name;
  std::function<std::exception_ptr()> make;
  bool password;
  std::string message;
  bool reset_password;
  std::optional<double> retry_seconds;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailureResultTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureResultTest, GivesOneAllowlistedSentence) {
  const Clock::time_point now{std::chrono::hours(10)};
  const auto failure = GetParam().make();
  const FlowFailure result = failure_result(failure, GetParam().password, now);
  EXPECT_EQ(result.message, GetParam().message);
  EXPECT_EQ(result.reset_password, GetParam().reset_password);
  if (GetParam().retry_seconds) {
    ASSERT_TRUE(result.retry_deadline);
    EXPECT_EQ(std::chrono::duration<double>(*result.retry_deadline - now).count(), *GetParam().retry_seconds);
  } else {
    EXPECT_FALSE(result.retry_deadline);
  }
}

template <class Error>
std::function<std::exception_ptr()> error(std::string code, int status, api::ProblemMembers members = {}) {
  return
      [=] { return std::make_exception_ptr(Error(code, status, std::optional<std::string>("server prose"), members)); };
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureResultTest,
    ::testing::Values(
        FailureCase{"WrongPassword", error<api::InvalidRequestError>("invalid_request", 400), true,
                    copy("password_invalid"), false, std::nullopt},
        FailureCase{"InvalidRequestWithoutPassword", error<api::InvalidRequestError>("invalid_request", 400), false,
                    copy("transport_error"), false, std::nullopt},
        FailureCase{"CodeWithTwoTriesLeft",
                    error<api::TwoFactorCodeInvalidError>("two_factor_code_invalid", 400,
                                                          with(core::json::Value::object({{"attempts_remaining", 2}}))),
                    false, copy("code_invalid") + " 2 tries left.", false, std::nullopt},
        FailureCase{"CodeWithNineTriesReported",
                    error<api::TwoFactorCodeInvalidError>("two_factor_code_invalid", 400,
                                                          with(core::json::Value::object({{"attempts_remaining", 9}}))),
                    false, copy("code_invalid"), false, std::nullopt},
        FailureCase{"Expired", error<api::TwoFactorEnrollmentExpiredError>("two_factor_enrollment_expired", 410), false,
                    copy("expired"), true, std::nullopt},
        FailureCase{"NotPending",
                    error<api::TwoFactorConflictError>("two_factor_conflict", 409,
                                                       with(core::json::Value::object({{"reason", "not_pending"}}))),
                    false, copy("expired"), true, std::nullopt},
        FailureCase{
            "AlreadyOn",
            error<api::TwoFactorConflictError>("two_factor_conflict", 409,
                                               with(core::json::Value::object({{"reason", "already_enabled"}}))),
            false, copy("already_enabled"), false, std::nullopt},
        FailureCase{
            "OrganizationManaged",
            error<api::TwoFactorUnavailableError>(
                "two_factor_unavailable", 403, with(core::json::Value::object({{"reason", "organization_managed"}}))),
            false, copy("unavailable_organization"), false, std::nullopt},
        FailureCase{"RateLimitedWithoutRetryAfter", error<api::RateLimitedError>("rate_limited", 429), false,
                    "Too many attempts. Try again in 30 seconds.", false, 30.0},
        FailureCase{
            "RateLimitedForAFifthOfASecond",
            error<api::RateLimitedError>("rate_limited", 429, with(core::json::Value::object(), api::Seconds(0.2))),
            false, "Too many attempts. Try again in 1 second.", false, 0.2},
        FailureCase{"AnythingElse", [] { return std::make_exception_ptr(std::runtime_error("token=secret")); }, true,
                    copy("transport_error"), false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunSafely, TurnsAThrowIntoAFailureAndPassesAResultThrough) {
  const auto passed = run_safely<int>([] { return 7; }, false);
  ASSERT_TRUE(std::holds_alternative<int>(passed));
  EXPECT_EQ(std::get<int>(passed), 7);
  const auto failed = run_safely<int>([]() -> int { throw 42; }, false);
  ASSERT_TRUE(std::holds_alternative<FlowFailure>(failed));
  EXPECT_EQ(std::get<FlowFailure>(failed).message, copy("transport_error"));
}

TEST(CodeField, AcceptsOnlySixDigits) {
  thread_testing::application();
  QWidget parent;
  QLineEdit* field = code_field(&parent);
  EXPECT_EQ(field->accessibleName(), QStringLiteral("Authenticator code"));
  EXPECT_EQ(field->placeholderText(), QStringLiteral("6-digit code"));
  EXPECT_EQ(field->maxLength(), 6);
  int position = 0;
  QString letters = QStringLiteral("12a");
  EXPECT_EQ(field->validator()->validate(letters, position), QValidator::Invalid);
  field->setText(QStringLiteral("12345"));
  EXPECT_FALSE(code_complete(*field));
  field->setText(QStringLiteral("123456"));
  EXPECT_TRUE(code_complete(*field));
}

TEST(SetupKey, IsGroupedInFours) {
  EXPECT_EQ(grouped_setup_key(QStringLiteral("ABCDEFGHIJ")), QStringLiteral("ABCD EFGH IJ"));
  EXPECT_EQ(grouped_setup_key(QStringLiteral("ABCD")), QStringLiteral("ABCD"));
  EXPECT_EQ(grouped_setup_key(QString()), QString());
}

}  // namespace
}  // namespace elvarin::ui::settings
