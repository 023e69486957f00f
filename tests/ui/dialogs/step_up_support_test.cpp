// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/dialogs/step_up_support.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <memory>
#include <ostream>

#include "api_errors/client_refusals.h"
#include "api_errors/problem_errors.h"
#include "api_errors/two_factor_errors.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui::dialogs {
namespace {

using namespace std::chrono_literals;

api::ProblemMembers with(const char* name, core::json::Value value) {
  api::ProblemMembers members;
  members.extensions = core::json::Value::object();
  members.extensions[name] = std::move(value);
  return members;
}

template <class Error>
std::exception_ptr failure(std::string code, int status, api::ProblemMembers members = {}) {
  return std::make_exception_ptr(Error(std::move(code), status, std::string("server prose"), std::move(members)));
}

struct CopyCase {
  const char* name;
  std::function<std::exception_ptr()> make;
  bool password;
  const char* text;
  bool reset;
};
void PrintTo(const CopyCase& row, std::ostream* out) { *out << row.name; }

const char* const kTransport = "Couldn't reach Elvarin. Check your connection and try again.";
const char* const kCodeInvalid = "That code didn't work. Enter the newest code from your authenticator app.";

class ErrorCopyTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(ErrorCopyTest, EachFailureHasOneAllowlistedText) {
  const CopyCase& row = GetParam();
  const std::exception_ptr error = row.make();
  EXPECT_EQ(error_copy(error, row.password), row.text);
  const FlowFailure result = failure_result(error, row.password, std::chrono::steady_clock::now());
  EXPECT_EQ(result.message, row.text);
  EXPECT_EQ(result.reset_password, row.reset);
  EXPECT_FALSE(result.retry_deadline);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorCopyTest,
    ::testing::Values(
        CopyCase{"WrongPassword", [] { return failure<api::InvalidRequestError>("invalid_request", 400); }, true,
                 "That password didn't work.", false},
        CopyCase{"InvalidRequestWithoutPassword",
                 [] { return failure<api::InvalidRequestError>("invalid_request", 400); }, false, kTransport, false},
        CopyCase{"CodeTwoLeft",
                 [] {
                   return failure<api::TwoFactorCodeInvalidError>("two_factor_code_invalid", 400,
                                                                  with("attempts_remaining", 2));
                 },
                 false, "That code didn't work. Enter the newest code from your authenticator app. 2 tries left.",
                 false},
        CopyCase{
            "CodeNineLeft",
            [] { return failure<api::ElvarinAPIError>("two_factor_code_invalid", 400, with("attempts_remaining", 9)); },
            false, kCodeInvalid, false},
        CopyCase{"Expired",
                 [] { return failure<api::TwoFactorEnrollmentExpiredError>("two_factor_enrollment_expired", 400); },
                 false, "Setup timed out. Start again.", true},
        CopyCase{"UnavailableSignIn",
                 [] {
                   return failure<api::TwoFactorUnavailableError>("two_factor_unavailable", 409,
                                                                  with("reason", "sign_in_method"));
                 },
                 false,
                 "Two-factor authentication is available when you sign in with an email and password. Apple, Google, "
                 "and work accounts use the security settings of that sign-in.",
                 false},
        CopyCase{"UnavailableOrganization",
                 [] {
                   return failure<api::TwoFactorUnavailableError>("two_factor_unavailable", 409,
                                                                  with("reason", "organization_managed"));
                 },
                 false, "Your organization manages sign-in security for this account.", false},
        CopyCase{"UnavailableOther",
                 [] { return failure<api::TwoFactorUnavailableError>("two_factor_unavailable", 409); }, false,
                 "Two-factor authentication settings aren't available right now. Check back later.", false},
        CopyCase{"AlreadyEnabled",
                 [] {
                   return failure<api::TwoFactorConflictError>("two_factor_conflict", 409,
                                                               with("reason", "already_enabled"));
                 },
                 false, "Two-factor authentication is on for this account already.", false},
        CopyCase{"NotPending",
                 [] {
                   return failure<api::TwoFactorConflictError>("two_factor_conflict", 400,
                                                               with("reason", "not_pending"));
                 },
                 false, "Setup timed out. Start again.", true},
        CopyCase{"StepUpAgain", [] { return failure<api::StepUpRequiredError>("step_up_required", 403); }, true,
                 "Please close this window and confirm your password again.", false},
        CopyCase{"ProviderDown", [] { return failure<api::ProviderUnavailableError>("provider_unavailable", 503); },
                 false, "Elvarin couldn't complete this right now. Try again in a moment.", false},
        CopyCase{"UnknownCode", [] { return failure<api::ElvarinAPIError>("internal", 500); }, true, kTransport, false},
        CopyCase{"Offline", [] { return std::make_exception_ptr(api::ConnectionError("refused")); }, true, kTransport,
                 false},
        CopyCase{"NotAnException", [] { return std::make_exception_ptr(42); }, true, kTransport, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct RetryCase {
  const char* name;
  std::optional<double> retry_after;
  int status;
  const char* code;
  const char* text;
  std::chrono::milliseconds delay;
};
void PrintTo(const RetryCase& row, std::ostream* out) { *out << row.name; }

class RetryCopyTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryCopyTest, ARateLimitCarriesItsDeadline) {
  const RetryCase& row = GetParam();
  api::ProblemMembers members;
  if (row.retry_after) members.retry_after = api::Seconds(*row.retry_after);
  const auto now = std::chrono::steady_clock::time_point{} + 1000h;
  const FlowFailure result =
      failure_result(failure<api::ElvarinAPIError>(row.code, row.status, std::move(members)), true, now);
  EXPECT_EQ(result.message, row.text);
  ASSERT_TRUE(result.retry_deadline);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*result.retry_deadline - now), row.delay);
  EXPECT_FALSE(result.reset_password);
}

INSTANTIATE_TEST_SUITE_P(
    Delays, RetryCopyTest,
    ::testing::Values(
        RetryCase{"NoRetryAfter", std::nullopt, 429, "rate_limited", "Too many attempts. Try again in 30 seconds.",
                  30s},
        RetryCase{"Fraction", 0.2, 429, "rate_limited", "Too many attempts. Try again in 1 second.", 200ms},
        RetryCase{"Decimal", 12.2, 429, "rate_limited", "Too many attempts. Try again in 13 seconds.", 12200ms},
        RetryCase{"Zero", 0.0, 429, "rate_limited", "Too many attempts. Try again in 0 seconds.", 0ms},
        RetryCase{"Negative", -4.0, 429, "rate_limited", "Too many attempts. Try again in 30 seconds.", 30s},
        RetryCase{"Infinite", std::numeric_limits<double>::infinity(), 429, "slow_down",
                  "Too many attempts. Try again in 30 seconds.", 30s},
        RetryCase{"CodeWithoutStatus", 2.0, 400, "rate_limited", "Too many attempts. Try again in 2 seconds.", 2s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StepUpFieldsTest, TheCodeFieldTakesSixDigits) {
  ui_app();
  std::unique_ptr<QLineEdit> field(code_field(nullptr));
  EXPECT_EQ(field->maxLength(), 6);
  EXPECT_EQ(field->placeholderText().toStdString(), "6-digit code");
  field->setText("12345");
  EXPECT_FALSE(code_complete(*field));
  field->setText("123456");
  EXPECT_TRUE(code_complete(*field));
  field->setText(QString::fromUtf8("١٢٣٤٥٦"));  // other scripts' digits are no code
  EXPECT_FALSE(code_complete(*field));
}

TEST(StepUpFieldsTest, TakingASecretEmptiesTheFieldAndItsUndo) {
  ui_app();
  QLineEdit field;
  field.setEchoMode(QLineEdit::Password);
  field.insert("hunter2 é");
  const security::SecureBytes secret = take_secret(field);
  EXPECT_EQ(secret.text(), "hunter2 é");
  EXPECT_TRUE(field.text().isEmpty());
  field.undo();
  EXPECT_TRUE(field.text().isEmpty());
}

}  // namespace
}  // namespace elvarin::ui::dialogs
