// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <QProgressDialog>
#include <fstream>
#include <future>

#include "core/config/account_transitions.h"
#include "security/key_vault_error.h"
#include "sign_in_fixture.h"
#include "support/fake_backend/auth_route_support.h"
#include "support/fake_backend/totp.h"
#include "ui/window/sign_in/sign_in_steps.h"

namespace elvarin::ui {
namespace {

namespace fb = test_support::fake_backend;
using fb::AccountStore;
using Box = ScriptedPrompts::Box;

constexpr const char* kLogin = "/v1/auth/login";
constexpr const char* kEmailCode = "/v1/auth/login/email-verification";
constexpr const char* kMfa = "/v1/auth/login/mfa";
const std::string kGenericFailure = "Elvarin couldn't complete sign-in. Try again, or reset your password.";
const std::string kUnreachable = "Elvarin couldn't reach the sign-in service. Check your connection and try again.";

fb::Fault rejected_code() { return fb::Fault::problem(401, "unauthorized", "Unauthorized", "The code is wrong."); }

class SignInControllerTest : public SignInTest {
 protected:
  void expect_signed_out() {
    EXPECT_FALSE(stored_tokens());
    EXPECT_FALSE(host_.installed);
    EXPECT_FALSE(host_.config_.authentication_transition_pending);
    EXPECT_FALSE(host_.config_.cache_owner_id);
  }
  void enable_email_codes() {
    backend_.accounts().auth().with(
        [](fb::AuthLedger::Data& data) { data.security[AccountStore::kSeededId].email_code_sign_in = true; });
  }
  std::string enable_two_factor() {
    const std::string secret = fb::random_totp_secret();
    backend_.accounts().auth().with([&](fb::AuthLedger::Data& data) {
      data.security[AccountStore::kSeededId] = {};
      data.security[AccountStore::kSeededId].totp_secret = secret;
    });
    return secret;
  }
  std::string email_code() { return *backend_.accounts().auth().last_email_code(AccountStore::kSeededEmail); }
};

TEST_F(SignInControllerTest, PasswordSignInBindsTheAccountAndCompletesInOrder) {
  sign_in_with_password(AccountStore::kSeededEmail, AccountStore::kSeededPassword);
  ASSERT_TRUE(controller_->show_login_dialog());

  EXPECT_TRUE(stored_tokens());
  ASSERT_TRUE(host_.installed);
  EXPECT_EQ(host_.installed->timeout(), api::UI_ACTION_TIMEOUT_SECONDS);
  const core::AppConfig saved = core::AppConfig::load(host_.config_path);
  EXPECT_EQ(saved.cache_owner_id, AccountStore::kSeededId);
  EXPECT_EQ(saved.auth_email, AccountStore::kSeededEmail);
  EXPECT_FALSE(saved.authentication_transition_pending);
  EXPECT_TRUE(saved.sync_baseline_pending);
  // The first full baseline is still to come: content stays hidden.
  EXPECT_TRUE(host_.boundary_pending);
  const std::vector<std::string> expected = {"revoke_sensitive_dialogs",
                                             "wipe_local_content",
                                             "install_client",
                                             "forget_transport_authorities",
                                             "sync_auth_state",
                                             "refresh_access_gate",
                                             "reset_key_status",
                                             "release_custody_reconciliation",
                                             "start_custody_reconcile",
                                             "start_content_mode_refresh",
                                             "start_sync",
                                             "offer_recording_recovery_after 500"};
  EXPECT_EQ(host_.calls, expected);
  EXPECT_EQ(host_.toasts, std::vector<std::string>{"Signed in"});
  EXPECT_TRUE(prompts_->boxes.empty());
}

TEST_F(SignInControllerTest, SigningInAsTheCacheOwnerKeepsTheCache) {
  host_.config_.cache_owner_id = AccountStore::kSeededId;
  host_.config_.cache_owner_email = AccountStore::kSeededEmail;
  sign_in_with_password(AccountStore::kSeededEmail, AccountStore::kSeededPassword);
  ASSERT_TRUE(controller_->show_login_dialog());
  EXPECT_EQ(std::count(host_.calls.begin(), host_.calls.end(), "wipe_local_content"), 0);
}

TEST_F(SignInControllerTest, AFailedErasureOpensNoSessionAndLeavesCleanupPending) {
  host_.config_.cache_owner_id = "0190b5a8-7b1e-7c3d-9f00-0000000000ff";
  host_.wipe_fails = true;
  sign_in_with_password(AccountStore::kSeededEmail, AccountStore::kSeededPassword);
  EXPECT_FALSE(controller_->show_login_dialog());

  EXPECT_FALSE(stored_tokens());
  EXPECT_FALSE(host_.installed);
  EXPECT_TRUE(host_.config_.cache_cleanup_pending);
  EXPECT_EQ(host_.config_.cache_owner_id, "0190b5a8-7b1e-7c3d-9f00-0000000000ff");
  EXPECT_FALSE(host_.config_.authentication_transition_pending);
  EXPECT_TRUE(core::AppConfig::load(host_.config_path).cache_cleanup_pending);
  ASSERT_EQ(prompts_->boxes.size(), 1U);
  EXPECT_EQ(prompts_->boxes[0].title, "Couldn't Switch Accounts Safely");
  EXPECT_EQ(prompts_->boxes[0].text,
            "Elvarin could not erase the previous account's local cache. The new session was not opened.\n\n"
            "The cache could not be erased.");
}

TEST_F(SignInControllerTest, ADeviceCredentialThatCannotBeDeletedStopsTheSwitch) {
  host_.config_.cache_owner_id = "0190b5a8-7b1e-7c3d-9f00-0000000000ff";
  sign_in_with_password(AccountStore::kSeededEmail, AccountStore::kSeededPassword);
  prompts_->dialog_script = [this, fill = prompts_->dialog_script](SignInDialog& dialog) {
    fill(dialog);
    // Deletes start failing once the dialog is answered: the login still stores its pair.
    host_.vault->fail_deletes(std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
  };
  EXPECT_FALSE(controller_->show_login_dialog());
  EXPECT_FALSE(host_.installed);
  EXPECT_TRUE(host_.config_.cache_cleanup_pending);
  EXPECT_EQ(prompts_->titles(), std::vector<std::string>{"Couldn't Switch Accounts Safely"});
  // The session was fenced off even though its vault entry could not be deleted.
  host_.vault->fail_deletes(nullptr);
  EXPECT_EQ(api::KeyringTokenStore(host_.vault).credential_state()->boundary(), 2U);
}

TEST_F(SignInControllerTest, ValidationRefusalsSendNothing) {
  struct Case {
    std::string email;
    std::string password;
    QPushButton* SignInDialog::*button;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"", "secret", &SignInDialog::sign_in_button, "Enter your email and password."},
      {AccountStore::kSeededEmail, "", &SignInDialog::sign_in_button, "Enter your email and password."},
      {AccountStore::kSeededEmail, "", &SignInDialog::create_account_button, "Enter your email and password."},
      {"  ", "", &SignInDialog::forgot_password_button, "Enter your email first."},
  };
  for (const Case& c : cases) {
    prompts_->boxes.clear();
    choose(c.email, c.password, c.button);
    EXPECT_FALSE(controller_->show_login_dialog());
    EXPECT_EQ(prompts_->boxes, (std::vector<Box>{{"information", "Sign In", c.text}})) << c.text;
  }
  EXPECT_EQ(backend_.request_count(), 0U);
  EXPECT_EQ(host_.saves, 0);
}

TEST_F(SignInControllerTest, PasswordResetSendsOnlyTheResetAndNeverTouchesTheMarker) {
  choose(AccountStore::kSeededEmail, "", &SignInDialog::forgot_password_button);
  EXPECT_FALSE(controller_->show_login_dialog());
  EXPECT_EQ(requests_to("/v1/auth/password-reset"), 1U);
  EXPECT_EQ(prompts_->boxes, (std::vector<Box>{{"information", "Check Your Email",
                                                "If an account exists, reset instructions are on the way."}}));
  EXPECT_EQ(host_.saves, 0);

  prompts_->boxes.clear();
  backend_.fail("POST", "/v1/auth/password-reset", fb::Fault::problem(503, "provider_unavailable"));
  EXPECT_FALSE(controller_->show_login_dialog());
  EXPECT_EQ(prompts_->boxes,
            (std::vector<Box>{{"warning", "Couldn't Request a Reset",
                               "The sign-in service is temporarily unavailable. Try again shortly."}}));
}

TEST_F(SignInControllerTest, AnUnwritableConfigurationFolderSendsNoRequest) {
  std::ofstream(temp_.path() / "not-a-folder") << "x";
  host_.config_path = temp_.path() / "not-a-folder" / "config.json";
  sign_in_with_password(AccountStore::kSeededEmail, AccountStore::kSeededPassword);
  EXPECT_FALSE(controller_->show_login_dialog());

  EXPECT_EQ(backend_.request_count(), 0U);
  EXPECT_FALSE(host_.config_.authentication_transition_pending);
  ASSERT_EQ(prompts_->boxes.size(), 1U);
  EXPECT_EQ(prompts_->boxes[0].title, "Couldn't Begin Secure Sign-In");
  EXPECT_TRUE(prompts_->boxes[0].text.starts_with(
      "Elvarin could not persist its account-transition marker, so no sign-in request was sent. Check that the "
      "configuration folder is writable, then retry.\n\n"));
}

TEST_F(SignInControllerTest, RefusedSignInsShowOneSentenceAndLeaveNoTokens) {
  struct Case {
    const char* name;
    std::optional<fb::Fault> fault;
    std::string password;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"wrong password", std::nullopt, "wrong",
       "That email, password, or verification code wasn't accepted. Try again."},
      {"unauthorized", fb::Fault::problem(401, "unauthorized"), AccountStore::kSeededPassword,
       "That email, password, or verification code wasn't accepted. Try again."},
      {"rate limited", fb::Fault::problem(429, "rate_limited"), AccountStore::kSeededPassword,
       "There were too many sign-in attempts. Wait a moment, then try again."},
      {"dropped connection", fb::Fault::dropped_connection(), AccountStore::kSeededPassword, kUnreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prompts_->boxes.clear();
    if (c.fault) backend_.fail("POST", kLogin, *c.fault);
    sign_in_with_password(AccountStore::kSeededEmail, c.password);
    EXPECT_FALSE(controller_->show_login_dialog());
    EXPECT_EQ(prompts_->boxes, (std::vector<Box>{{"warning", "Couldn't Sign In", c.text}}));
    expect_signed_out();
    EXPECT_FALSE(core::AppConfig::load(host_.config_path).authentication_transition_pending);
  }
}

TEST_F(SignInControllerTest, ATokenPairTheVaultCannotStoreOpensNoSession) {
  host_.vault->fail_writes(std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
  sign_in_with_password(AccountStore::kSeededEmail, AccountStore::kSeededPassword);
  EXPECT_FALSE(controller_->show_login_dialog());
  ASSERT_EQ(prompts_->boxes.size(), 1U);
  EXPECT_EQ(prompts_->boxes[0].title, "Couldn't Sign In");
  EXPECT_EQ(prompts_->boxes[0].text.find(AccountStore::kSeededPassword), std::string::npos);
  expect_signed_out();
}

TEST_F(SignInControllerTest, QuitCancelsTheBrowserWaitWithoutAMessage) {
  browser_->instead = [] { return true; };
  QObject::connect(&controller_->browser_auth(), &BrowserAuthRunner::progress_shown, &window_,
                   [this](QProgressDialog*) { controller_->cancel_browser_auth(); });
  choose("", "", &SignInDialog::google_button);
  EXPECT_FALSE(controller_->show_login_dialog());
  EXPECT_TRUE(prompts_->boxes.empty());
  EXPECT_FALSE(controller_->account_work_in_flight());
  expect_signed_out();
}

TEST_F(SignInControllerTest, EmailCodeTypedWithSeparatorsIsAcceptedAndShortOnesAreNotCounted) {
  enable_email_codes();
  sign_in_with_password(AccountStore::kSeededEmail, AccountStore::kSeededPassword);
  prompts_->codes = {"12345", "emailed"};
  prompts_->code_filter = [this](const std::string& code) {
    if (code != "emailed") return code;
    const std::string real = email_code();
    return real.substr(0, 2) + " " + real.substr(2, 2) + "-" + real.substr(4);
  };
  ASSERT_TRUE(controller_->show_login_dialog());
  EXPECT_EQ(prompts_->prompt_titles, (std::vector<std::string>{"Email Verification Code", "Email Verification Code"}));
  EXPECT_EQ(prompts_->boxes, (std::vector<Box>{{"information", "Email Verification Code",
                                                "Enter all 6 digits from the newest verification email."}}));
  EXPECT_EQ(requests_to(kEmailCode), 1U);
  EXPECT_TRUE(stored_tokens());
}

TEST_F(SignInControllerTest, CancellingTheEmailCodePromptUndoesTheAttemptSilently) {
  enable_email_codes();
  sign_in_with_password(AccountStore::kSeededEmail, AccountStore::kSeededPassword);
  EXPECT_FALSE(controller_->show_login_dialog());
  EXPECT_EQ(prompts_->prompt_titles, std::vector<std::string>{"Email Verification Code"});
  EXPECT_TRUE(prompts_->boxes.empty());
  EXPECT_EQ(requests_to(kEmailCode), 0U);
  expect_signed_out();
  EXPECT_FALSE(core::AppConfig::load(host_.config_path).authentication_transition_pending);
}

TEST_F(SignInControllerTest, FiveRejectedEmailCodesEndWithSignInAgain) {
  enable_email_codes();
  backend_.fail("POST", kEmailCode, rejected_code(), fb::Times::kAlways);
  sign_in_with_password(AccountStore::kSeededEmail, AccountStore::kSeededPassword);
  prompts_->codes = {"111111", "222222", "333333", "444444", "555555", "666666"};
  EXPECT_FALSE(controller_->show_login_dialog());

  EXPECT_EQ(requests_to(kEmailCode), 5U);
  std::vector<std::string> expected(4, "Code Not Accepted");
  expected.push_back("Sign In Again");
  EXPECT_EQ(prompts_->titles(), expected);
  EXPECT_EQ(prompts_->boxes.back().text,
            "This verification attempt expired or used all its tries. Sign in again to request a new code.");
  expect_signed_out();
}

TEST_F(SignInControllerTest, AuthenticatorCodeCompletesTheSignIn) {
  const std::string secret = enable_two_factor();
  sign_in_with_password(AccountStore::kSeededEmail, AccountStore::kSeededPassword);
  prompts_->codes = {fb::totp_code(secret, std::chrono::system_clock::now())};
  ASSERT_TRUE(controller_->show_login_dialog());
  EXPECT_TRUE(stored_tokens());
  EXPECT_EQ(prompts_->prompt_titles, std::vector<std::string>{"Authentication Code"});
  ASSERT_TRUE(prompts_->prompt_bodies[0]);
  EXPECT_TRUE(prompts_->prompt_bodies[0]->startsWith("Lost your authenticator app? Email "));
}

TEST_F(SignInControllerTest, FiveWrongAuthenticatorCodesShowCodeNotAcceptedFourTimes) {
  enable_two_factor();
  backend_.fail("POST", kMfa, fb::Fault::problem(400, "two_factor_code_invalid"), fb::Times::kAlways);
  sign_in_with_password(AccountStore::kSeededEmail, AccountStore::kSeededPassword);
  prompts_->codes = {"000001", "000002", "000003", "000004", "000005", "000006"};
  EXPECT_FALSE(controller_->show_login_dialog());

  EXPECT_EQ(requests_to(kMfa), 5U);
  std::vector<std::string> expected(4, "Code Not Accepted");
  expected.push_back("Sign In Again");
  EXPECT_EQ(prompts_->titles(), expected);
  EXPECT_EQ(prompts_->boxes.back().text, "This verification attempt expired. Start sign-in again.");
  expect_signed_out();
}

TEST_F(SignInControllerTest, RateLimitedAuthenticatorCodesAskToWaitWithoutSpendingATry) {
  struct Case {
    std::optional<std::string> retry_after;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"12.2", "Too many attempts. Wait about 13 seconds, then enter a new code."},
      {std::nullopt, "Too many attempts. Wait a moment, then enter a new code."},
      {"0", "Too many attempts. Wait a moment, then enter a new code."},
      {"3601", "Too many attempts. Wait a moment, then enter a new code."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry_after.value_or("none"));
    const std::string secret = enable_two_factor();
    fb::RouteResponse answer = fb::problem_response(429, "rate_limited", "Slow down");
    if (c.retry_after) answer.headers.emplace_back("Retry-After", *c.retry_after);
    backend_.fail("POST", kMfa, fb::Fault::respond(answer));
    prompts_->boxes.clear();
    sign_in_with_password(AccountStore::kSeededEmail, AccountStore::kSeededPassword);
    // The second code is typed after the wait, in the next time step's reach.
    prompts_->codes = {"000000", fb::totp_code(secret, std::chrono::system_clock::now())};
    ASSERT_TRUE(controller_->show_login_dialog());
    EXPECT_EQ(prompts_->boxes, (std::vector<Box>{{"warning", "Too Many Attempts", c.text}}));
    host_.installed->coordinator()->clear_session(*host_.installed->token_store());
    host_.installed.reset();
    host_.config_ = core::AppConfig();
    host_.config_.server_url = backend_.base_url();
    host_.config_.data_dir = (temp_.path() / "data").string();
  }
}

TEST_F(SignInControllerTest, AnExpiredChallengeEndsAtOnceAndForgetsTheContinuation) {
  enable_two_factor();
  backend_.fail("POST", kMfa, fb::Fault::problem(400, "challenge_expired"));
  sign_in_with_password(AccountStore::kSeededEmail, AccountStore::kSeededPassword);
  prompts_->codes = {"000001", "000002"};
  EXPECT_FALSE(controller_->show_login_dialog());
  EXPECT_EQ(requests_to(kMfa), 1U);
  EXPECT_EQ(prompts_->boxes,
            (std::vector<Box>{{"warning", "Sign In Again", "Your sign-in session expired. Please sign in again."}}));
  expect_signed_out();
}

TEST_F(SignInControllerTest, RegistrationThatNeedsTheEmailedLinkUndoesTheAttempt) {
  backend_.accounts().auth().with(
      [](fb::AuthLedger::Data& data) { data.register_answer = fb::AuthLedger::RegisterAnswer::kVerificationLink; });
  choose("new@example.com", "a long new password", &SignInDialog::create_account_button);
  EXPECT_FALSE(controller_->show_login_dialog());
  EXPECT_EQ(
      prompts_->boxes,
      (std::vector<Box>{{"information", "Check Your Email", "Verify your account, then return here to sign in."}}));
  expect_signed_out();
  EXPECT_FALSE(core::AppConfig::load(host_.config_path).authentication_transition_pending);
}

TEST_F(SignInControllerTest, RegistrationWithAnEmailedCodeSignsTheNewAccountIn) {
  choose("new@example.com", "a long new password", &SignInDialog::create_account_button);
  prompts_->codes = {"emailed"};
  prompts_->code_filter = [this](const std::string&) {
    return *backend_.accounts().auth().last_email_code("new@example.com");
  };
  ASSERT_TRUE(controller_->show_login_dialog());
  EXPECT_EQ(host_.config_.auth_email, "new@example.com");
  EXPECT_EQ(host_.config_.cache_owner_id, backend_.accounts().find_by_email("new@example.com")->id);
}

TEST_F(SignInControllerTest, EnrollmentRequiredContinuesInTheBrowser) {
  backend_.accounts().auth().with(
      [](fb::AuthLedger::Data& data) { data.security[AccountStore::kSeededId].mfa_enrollment_required = true; });
  sign_in_with_password(AccountStore::kSeededEmail, AccountStore::kSeededPassword);
  ASSERT_TRUE(controller_->show_login_dialog());
  EXPECT_EQ(prompts_->boxes, (std::vector<Box>{{"information", "Secure Setup Required",
                                                "Finish setting up multi-factor authentication in the secure "
                                                "browser window."}}));
  const auto starts = backend_.requests_to("POST", "/v1/auth/browser/start");
  ASSERT_EQ(starts.size(), 1U);
  EXPECT_NE(starts[0].body.find("\"provider\":\"email\""), std::string::npos);
  EXPECT_TRUE(stored_tokens());
}

TEST_F(SignInControllerTest, BrowserSignInComesBackThroughTheLoopbackListener) {
  choose("", "", &SignInDialog::google_button);
  ASSERT_TRUE(controller_->show_login_dialog());
  EXPECT_EQ(browser_->statuses, std::vector<int>{200});
  EXPECT_EQ(host_.config_.auth_email, AccountStore::kSeededEmail);
  EXPECT_TRUE(stored_tokens());
  const auto starts = backend_.requests_to("POST", "/v1/auth/browser/start");
  ASSERT_EQ(starts.size(), 1U);
  EXPECT_NE(starts[0].body.find("\"login_hint\":null"), std::string::npos);
}

TEST_F(SignInControllerTest, WorkSsoNeedsAnEmailAndPassesItAsTheHint) {
  choose("", "", &SignInDialog::sso_button);
  EXPECT_FALSE(controller_->show_login_dialog());
  EXPECT_EQ(prompts_->boxes, (std::vector<Box>{{"information", "Work SSO",
                                                "Enter your work email first so Elvarin can find your "
                                                "organization."}}));
  EXPECT_EQ(backend_.request_count(), 0U);

  choose(AccountStore::kSeededEmail, "", &SignInDialog::sso_button);
  ASSERT_TRUE(controller_->show_login_dialog());
  const auto starts = backend_.requests_to("POST", "/v1/auth/browser/start");
  ASSERT_EQ(starts.size(), 1U);
  EXPECT_NE(starts[0].body.find("\"login_hint\":\"ada@example.com\""), std::string::npos);
  EXPECT_NE(starts[0].body.find("\"provider\":\"sso\""), std::string::npos);
}

TEST_F(SignInControllerTest, ABrowserCallbackWithAWrongStateIsRefusedAndTheWaitCanBeCancelled) {
  std::promise<void> came_back;
  browser_->query = [&](const std::string&, const std::string& code) { return "state=forged&code=" + code; };
  browser_->after = [&] { came_back.set_value(); };
  QObject::connect(&controller_->browser_auth(), &BrowserAuthRunner::progress_shown, &window_,
                   [&](QProgressDialog* dialog) {
                     came_back.get_future().wait_for(std::chrono::seconds(10));
                     Q_EMIT dialog->canceled();
                   });
  choose("", "", &SignInDialog::apple_button);
  EXPECT_FALSE(controller_->show_login_dialog());
  EXPECT_EQ(browser_->statuses, std::vector<int>{400});
  EXPECT_EQ(backend_.requests_to("POST", "/v1/auth/browser/exchange").size(), 0U);
  EXPECT_TRUE(prompts_->boxes.empty());
  expect_signed_out();
}

TEST_F(SignInControllerTest, AReplayedBrowserCodeIsRefused) {
  std::string first_code;
  browser_->query = [&](const std::string& state, const std::string& code) {
    if (first_code.empty()) first_code = code;
    return "state=" + state + "&code=" + first_code;
  };
  choose("", "", &SignInDialog::apple_button);
  ASSERT_TRUE(controller_->show_login_dialog());
  host_.installed->coordinator()->clear_session(*host_.installed->token_store());
  host_.installed.reset();
  host_.config_ = core::AppConfig();
  host_.config_.server_url = backend_.base_url();
  host_.config_.data_dir = (temp_.path() / "data").string();

  EXPECT_FALSE(controller_->show_login_dialog());
  EXPECT_EQ(prompts_->boxes, (std::vector<Box>{{"warning", "Couldn't Sign In", kGenericFailure}}));
  expect_signed_out();
}

TEST_F(SignInControllerTest, CancellingTheBrowserWaitEndsSilentlyAndClearsTheMarker) {
  QObject::connect(&controller_->browser_auth(), &BrowserAuthRunner::progress_shown, &window_,
                   [](QProgressDialog* dialog) { Q_EMIT dialog->canceled(); });
  browser_->instead = [] { return true; };
  choose("", "", &SignInDialog::google_button);
  EXPECT_FALSE(controller_->show_login_dialog());
  EXPECT_TRUE(prompts_->boxes.empty());
  expect_signed_out();
  EXPECT_FALSE(controller_->account_work_in_flight());
  EXPECT_FALSE(core::AppConfig::load(host_.config_path).authentication_transition_pending);
}

// A sign-in answer that arrives after the person cancelled finds the
// credential boundary moved by the undo and stores nothing.
TEST_F(SignInControllerTest, ALateAnswerAfterCancelStoresNoTokens) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> arrived;
  backend_.route("POST", kLogin, [&, released](const fb::RouteRequest& request) {
    arrived.set_value();
    released.wait_for(std::chrono::seconds(10));
    return fb::auth_support::token_answer(request.state, AccountStore::kSeededId);
  });
  QObject::connect(&controller_->account_actions(), &AccountActionRunner::progress_shown, &window_,
                   [&](QProgressDialog* dialog) {
                     arrived.get_future().wait_for(std::chrono::seconds(10));
                     Q_EMIT dialog->canceled();
                   });
  sign_in_with_password(AccountStore::kSeededEmail, AccountStore::kSeededPassword);
  EXPECT_FALSE(controller_->show_login_dialog());
  EXPECT_TRUE(prompts_->boxes.empty());
  EXPECT_TRUE(controller_->account_work_in_flight());
  release.set_value();
  ASSERT_TRUE(process_until([&] { return !controller_->account_work_in_flight(); }));
  expect_signed_out();
  EXPECT_FALSE(core::AppConfig::load(host_.config_path).authentication_transition_pending);
}

}  // namespace
}  // namespace elvarin::ui
