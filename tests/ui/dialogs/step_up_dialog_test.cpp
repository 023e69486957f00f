// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The password step-up dialog against the fake backend's reauthenticate
// routes, with a real client.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <ostream>

#include "step_up_fixture.h"
#include "support/fake_backend/fault.h"
#include "support/fake_clock.h"

namespace elvarin::ui::dialogs {
namespace {

using test_support::fake_backend::Fault;

constexpr const char* kReauth = "/v1/me/reauthenticate";
constexpr const char* kReauthMfa = "/v1/me/reauthenticate/mfa";

class StepUpDialogTest : public StepUpBackendTest {
 protected:
  // Supplies the fixture's clock only when the caller left that option null, so a test can still
  // bring its own. It has no parent widget, so the returned pointer is the sole owner. It is shown
  // at once because later checks read isVisible() and window activation.
  std::unique_ptr<PasswordStepUpDialog> open_dialog(StepUpDialogOptions options = {}) {
    if (options.clock == nullptr) options.clock = &clock;
    auto dialog = std::make_unique<PasswordStepUpDialog>(client, nullptr, std::move(options));
    dialog->show();
    return dialog;
  }

  // Time moves only when a test calls advance(). Dialogs get a pointer to this member and live as
  // locals in the test bodies, so they are destroyed before it.
  test_support::FakeMonotonicClock clock;
};

TEST_F(StepUpDialogTest, LaysOutThePasswordStepWithItsNamesAndOrder) {
  auto dialog = open_dialog();
  EXPECT_EQ(dialog->windowTitle().toStdString(), "Confirm It's You");
  EXPECT_GE(dialog->minimumWidth(), 420);
  EXPECT_EQ(text_of(dialog->prompt_label()), "Enter your Elvarin password to continue.");
  EXPECT_EQ(dialog->password_field()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog->password_field()->accessibleName().toStdString(), "Password");
  EXPECT_TRUE(dialog->code_input()->isHidden());
  EXPECT_EQ(dialog->code_input()->accessibleName().toStdString(), "Authenticator code");
  EXPECT_EQ(dialog->status_label()->accessibleName().toStdString(), "Confirmation status");
  // Qt labels guess the format by default and would render text that looks like markup. Plain text
  // shows any message literally.
  EXPECT_EQ(dialog->status_label()->textFormat(), Qt::PlainText);
  EXPECT_TRUE(dialog->continue_button()->isDefault());
  // The focus chain includes hidden widgets, so the tab order can be checked while the code field
  // is still hidden.
  EXPECT_EQ(dialog->password_field()->nextInFocusChain(), dialog->code_input());
}

TEST_F(StepUpDialogTest, ThePasswordProofAcceptsRunsTheHookAndLeavesNoSecretBehind) {
  int proofs = 0;
  StepUpDialogOptions options;
  // The hook captures the counter by reference, so the counter is declared before the dialog and
  // outlives it.
  options.on_reauthenticated = [&] { ++proofs; };
  auto dialog = open_dialog(std::move(options));
  ASSERT_TRUE(submit(*dialog, AccountStore::kSeededPassword));
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  // authenticated() is an optional. Comparing with true fails both for an empty value and for a
  // stored false.
  EXPECT_EQ(dialog->authenticated(), true);
  EXPECT_EQ(proofs, 1);
  EXPECT_TRUE(dialog->password_field()->text().isEmpty());
  const auto posts = backend.requests_to("POST", kReauth);
  ASSERT_EQ(posts.size(), 1u);
  // The whole body is compared, so an extra JSON field or a change in spacing fails here too.
  EXPECT_EQ(posts[0].body, std::string(R"({"password":")") + AccountStore::kSeededPassword + "\"}");
}

TEST_F(StepUpDialogTest, AWrongPasswordKeepsTheDialogOpenWithTheFieldEmptied) {
  auto dialog = open_dialog();
  ASSERT_TRUE(submit(*dialog, "not my password"));
  EXPECT_TRUE(dialog->isVisible());
  // A refused password stores false, which differs from the empty value left when the dialog
  // closes without an outcome, as after a sign-out.
  EXPECT_EQ(dialog->authenticated(), false);
  EXPECT_EQ(text_of(dialog->status_label()), "That password didn't work.");
  EXPECT_TRUE(dialog->password_field()->text().isEmpty());
  EXPECT_TRUE(dialog->continue_button()->isEnabled());
  // The server's prose never reaches the screen.
  EXPECT_EQ(text_of(dialog->status_label()).find("wrong"), std::string::npos);
}

TEST_F(StepUpDialogTest, EmptyOrIncompleteInputSendsNothing) {
  auto dialog = open_dialog();
  dialog->submit();
  // busy() turns true as soon as submit() starts a request, so reading it directly afterwards is
  // enough to show that nothing was started.
  EXPECT_FALSE(dialog->busy());

  enable_authenticator();
  ASSERT_TRUE(submit(*dialog, AccountStore::kSeededPassword));
  ASSERT_FALSE(dialog->code_input()->isHidden());
  dialog->code_input()->setText("12345");
  dialog->submit();
  EXPECT_FALSE(dialog->busy());
  dialog->code_input()->clear();
  // Typed as key presses so that each character passes the field's input filtering. Dropping a and
  // b leaves 12456789, and the limit of six cuts that to 124567. The field is cleared first
  // because the five digits already there would leave room for only one more.
  QTest::keyClicks(dialog->code_input(), "12a45b6789");
  EXPECT_EQ(dialog->code_input()->text().toStdString(), "124567") << "digits only, six at most";
  EXPECT_EQ(sent(kReauthMfa), 0u);
}

TEST_F(StepUpDialogTest, AnAuthenticatorAccountAsksForACodeThenCompletes) {
  enable_authenticator();
  auto dialog = open_dialog();
  ASSERT_TRUE(submit(*dialog, AccountStore::kSeededPassword));
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(dialog->password_field()->isHidden());
  EXPECT_EQ(text_of(dialog->prompt_label()), "Enter the 6-digit code from your authenticator app.");
  EXPECT_TRUE(text_of(dialog->status_label()).empty());

  // The fake answers a rejected code with four tries left.
  const std::string good = current_code();
  // Guarantees a code that differs from the real one: normally 000000, but 111111 in the rare case
  // that the real code is 000000.
  const std::string wrong = good == "000000" ? "111111" : "000000";
  ASSERT_TRUE(submit(*dialog, wrong));
  EXPECT_EQ(text_of(dialog->status_label()),
            "That code didn't work. Enter the newest code from your authenticator app. 4 tries left.");
  EXPECT_TRUE(dialog->code_input()->text().isEmpty());

  // The password is not sent again: a rejected code leaves the challenge pending, so the right
  // code can still complete it.
  ASSERT_TRUE(submit(*dialog, good));
  EXPECT_EQ(dialog->authenticated(), true);
  const auto posts = backend.requests_to("POST", kReauthMfa);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_NE(posts[1].body.find("\"code\":\"" + good + "\""), std::string::npos);
}

TEST_F(StepUpDialogTest, AnExpiredChallengeGoesBackToThePasswordStep) {
  enable_authenticator();
  auto dialog = open_dialog();
  ASSERT_TRUE(submit(*dialog, AccountStore::kSeededPassword));
  // The challenge is gone on the server: "two_factor_conflict", "not_pending".
  backend.accounts().auth().with([](auto& data) { data.challenges.clear(); });
  // The code itself is current, so the failure comes from the missing challenge and not from a bad
  // code.
  ASSERT_TRUE(submit(*dialog, current_code()));
  EXPECT_EQ(text_of(dialog->status_label()), "Setup timed out. Start again.");
  EXPECT_FALSE(dialog->password_field()->isHidden());
  EXPECT_TRUE(dialog->code_input()->isHidden());
  EXPECT_EQ(text_of(dialog->prompt_label()), "Enter your Elvarin password to continue.");
}

// One row of the rate-limit table. The text shows whole seconds rounded up, while until_enabled is
// the exact hold: a header of 12.2 reads as 13 seconds but ends after 12200 ms.
struct RateLimitCase {
  const char* name;
  const char* retry_after;  // the header, or null
  const char* first_text;
  std::chrono::milliseconds until_enabled;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const RateLimitCase& row, std::ostream* out) { *out << row.name; }

// Uses WithParamInterface and not TestWithParam, because the fixture already derives from
// testing::Test and a second copy of that base would be ambiguous.
class StepUpRateLimitTest : public StepUpDialogTest, public ::testing::WithParamInterface<RateLimitCase> {};

TEST_P(StepUpRateLimitTest, ARateLimitHoldsContinueUntilItsDeadline) {
  const RateLimitCase& row = GetParam();
  // Takes the response out of the ready-made fault so that a header can be added before it is
  // wrapped again by Fault::respond.
  auto answer = Fault::problem(429, "rate_limited", "Slow down", "Too many.").replacement;
  if (row.retry_after != nullptr) answer.headers.push_back({"Retry-After", row.retry_after});
  backend.fail("POST", kReauth, Fault::respond(answer));
  auto dialog = open_dialog();
  ASSERT_TRUE(submit(*dialog, AccountStore::kSeededPassword));
  EXPECT_EQ(text_of(dialog->status_label()), row.first_text);
  EXPECT_FALSE(dialog->continue_button()->isEnabled());
  // An empty field would also stop a submission. Filling it makes the deadline the only reason
  // left for submit() to do nothing.
  dialog->password_field()->setText("again");
  dialog->submit();
  EXPECT_FALSE(dialog->busy()) << "no submission before the deadline";

  // Checks both sides of the boundary. In the Fraction row the button is still disabled at 199 ms
  // and enabled at exactly 200 ms.
  clock.advance(row.until_enabled - std::chrono::milliseconds(1));
  // Refreshed by hand after each advance, so the result does not depend on a real timer firing.
  dialog->update_retry_countdown();
  EXPECT_FALSE(dialog->continue_button()->isEnabled());
  clock.advance(std::chrono::milliseconds(1));
  dialog->update_retry_countdown();
  EXPECT_TRUE(dialog->continue_button()->isEnabled());
  EXPECT_TRUE(text_of(dialog->status_label()).empty());
}

// The last argument turns each row's name into the test name suffix, so names must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Delays, StepUpRateLimitTest,
    ::testing::Values(
        RateLimitCase{"Unnamed", nullptr, "Too many attempts. Try again in 30 seconds.", std::chrono::seconds(30)},
        RateLimitCase{"Fraction", "0.2", "Too many attempts. Try again in 1 second.", std::chrono::milliseconds(200)},
        RateLimitCase{"Decimal", "12.2", "Too many attempts. Try again in 13 seconds.",
                      std::chrono::milliseconds(12200)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StepUpDialogTest, TheCountdownCountsDownWholeSeconds) {
  backend.fail("POST", kReauth, Fault::problem(429, "rate_limited"));
  auto dialog = open_dialog();
  ASSERT_TRUE(submit(*dialog, AccountStore::kSeededPassword));
  // With no Retry-After header the hold is 30 seconds. After 1.5 seconds 28.5 remain, which rounds
  // up to 29.
  clock.advance(std::chrono::milliseconds(1500));
  dialog->update_retry_countdown();
  EXPECT_EQ(text_of(dialog->status_label()), "Too many attempts. Try again in 29 seconds.");
}

TEST_F(StepUpDialogTest, ADroppedConnectionShowsTheTransportText) {
  backend.fail("POST", kReauth, Fault::dropped_connection());
  auto dialog = open_dialog();
  ASSERT_TRUE(submit(*dialog, AccountStore::kSeededPassword));
  EXPECT_EQ(text_of(dialog->status_label()), "Couldn't reach Elvarin. Check your connection and try again.");
  EXPECT_TRUE(dialog->isVisible());
}

TEST_F(StepUpDialogTest, ASignOutClosesTheDialogWithoutAProof) {
  auto dialog = open_dialog();
  const auto before = client->credential_boundary();
  sign_out();
  // Confirms that the sign-out really moved the boundary; otherwise the wait below would be
  // testing nothing.
  ASSERT_NE(client->credential_boundary(), before);
  EXPECT_TRUE(pump_until([&] { return !dialog->isVisible(); }));
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_FALSE(dialog->authenticated().has_value());
}

TEST_F(StepUpDialogTest, LeavingTheWindowClearsTheCodeButNotThePassword) {
  enable_authenticator();
  auto dialog = open_dialog();
  dialog->password_field()->setText("typed");
  QWidget other;
  other.show();
  QApplication::setActiveWindow(dialog.get());
  // Leaving a window counts only if it was active before, so this must hold for the next
  // activation change to mean anything.
  ASSERT_TRUE(dialog->isActiveWindow());
  QApplication::setActiveWindow(&other);
  EXPECT_EQ(dialog->password_field()->text().toStdString(), "typed");

  dialog->password_field()->clear();
  QApplication::setActiveWindow(dialog.get());
  ASSERT_TRUE(submit(*dialog, AccountStore::kSeededPassword));
  QApplication::setActiveWindow(dialog.get());
  ASSERT_TRUE(dialog->isActiveWindow());
  dialog->code_input()->setText("123456");
  QApplication::setActiveWindow(&other);
  EXPECT_TRUE(dialog->code_input()->text().isEmpty());
}

TEST_F(StepUpDialogTest, ClosingDuringASubmissionLetsItFinishThenEndsTheQueue) {
  // The delay keeps the request in flight long enough for reject() to arrive in the middle of it.
  backend.fail("POST", kReauth, Fault::delayed(std::chrono::milliseconds(300)));
  int proofs = 0;
  StepUpDialogOptions options;
  options.on_reauthenticated = [&] { ++proofs; };
  auto dialog = open_dialog(std::move(options));
  // QPointer turns null when the object is destroyed, which lets the test watch the queue's end
  // without owning it.
  QPointer<MutationQueue> queue = dialog->queue();
  QSignalSpy finished(dialog.get(), &PasswordStepUpDialog::submission_finished);
  dialog->password_field()->setText(AccountStore::kSeededPassword);
  dialog->submit();
  ASSERT_TRUE(dialog->busy());
  dialog->reject();
  EXPECT_FALSE(queue.isNull()) << "the running submission keeps its queue";
  EXPECT_FALSE(queue->shutting_down());
  ASSERT_TRUE(pump_until([&] { return finished.count() > 0; }));
  EXPECT_FALSE(dialog->authenticated().has_value());
  EXPECT_EQ(proofs, 0) << "the late proof changes nothing";
  // The dialog object is still alive here, so the queue's deletion follows from the finished
  // submission and not from the dialog's destructor.
  EXPECT_TRUE(pump_until([&] { return queue.isNull(); }));
}

TEST_F(StepUpDialogTest, ControllerModeReturnsAnExpiredChallengeToThePasswordStep) {
  enable_authenticator();
  // As the authenticator dialog does: one queue for its flow and the step-up.
  auto* queue = new TwoFactorQueue(client, nullptr);
  auto setup = std::make_shared<api::TwoFactorController>(queue->client());
  // Turning it off needs a fresh proof: the controller parks the request.
  setup->refresh_status();
  setup->remove();
  ASSERT_EQ(setup->state(), api::TwoFactorState::password);

  StepUpDialogOptions options;
  options.controller = setup;
  // The dialog gets the same queue and client that the controller was built on, so both work
  // through one sequence of jobs.
  options.jobs = queue;
  options.jobs_client = queue->client();
  auto dialog = open_dialog(std::move(options));
  ASSERT_TRUE(submit(*dialog, AccountStore::kSeededPassword));
  EXPECT_EQ(setup->state(), api::TwoFactorState::mfa);
  backend.accounts().auth().with([](auto& data) { data.challenges.clear(); });
  ASSERT_TRUE(submit(*dialog, current_code()));
  EXPECT_EQ(setup->state(), api::TwoFactorState::password);
  EXPECT_FALSE(dialog->password_field()->isHidden());

  // The cleared challenge cannot be reused. A second password proof opens a new one, which the
  // next code then completes.
  ASSERT_TRUE(submit(*dialog, AccountStore::kSeededPassword));
  ASSERT_TRUE(submit(*dialog, current_code()));
  EXPECT_EQ(dialog->authenticated(), true);
  // The host, not the dialog, resumes the parked turn-off.
  EXPECT_TRUE(setup->has_parked_operation());
  // The single DELETE is the first attempt, made by remove(). A dialog that resumed the parked
  // operation itself would have produced a second.
  EXPECT_EQ(backend.requests_to("DELETE", "/v1/me/two-factor").size(), 1u);
  EXPECT_FALSE(queue->shutting_down()) << "a shared queue is the host's to end";
  // The test plays the host here, so it ends the queue itself, after checking that the dialog left
  // it running.
  queue->shutdown();
}

}  // namespace
}  // namespace elvarin::ui::dialogs
