// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/settings/two_factor_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>

#include "api/two_factor/two_factor_copy.h"
#include "settings_fixture.h"
#include "support/fake_backend/auth_ledger.h"
#include "support/fake_backend/totp.h"
#include "support/fake_clock.h"
#include "ui/dialogs/step_up_dialog.h"

namespace elvarin::ui::settings {
namespace {

using test_support::fake_backend::AccountStore;
using test_support::fake_backend::AuthLedger;
using test_support::fake_backend::Fault;
using thread_testing::pump_until;

constexpr std::chrono::milliseconds kBoundaryTick{100};
constexpr std::chrono::milliseconds kRetryTick{1000};

QString copy(std::string_view key) { return QString::fromUtf8(api::two_factor_copy(key).data()); }

class TwoFactorDialogTest : public testing::SettingsBackendTest {
 protected:
  void TearDown() override {
    dialog.reset();
    // The clean-up queue lives on after its dialog; let it settle and go.
    pump_until([&] { return !queue; });
    SettingsBackendTest::TearDown();
  }

  void open() {
    TwoFactorDialogPorts ports{&prompts, &tickers, &clock, step_up, run_step_up};
    dialog = std::make_unique<TwoFactorDialog>(client, nullptr, std::move(ports));
    queue = dialog->jobs();
    settle();
  }
  void settle() {
    ASSERT_TRUE(pump_until([&] { return !dialog->busy(); }));
  }
  void start_setup() {
    ASSERT_EQ(dialog->primary()->text(), copy("set_up"));
    dialog->primary()->click();
    settle();
    ASSERT_EQ(dialog->controller()->state(), api::TwoFactorState::scan);
  }
  std::string setup_key() const {
    const auto secret = dialog->controller()->secret();
    return std::string(reinterpret_cast<const char*>(secret->data()), secret->size());
  }
  void submit_code(const std::string& code) {
    dialog->code()->setText(QString::fromStdString(code));
    dialog->primary()->click();
    settle();
  }
  std::string current_code() {
    return test_support::fake_backend::totp_code(
        setup_key(), test_support::fake_backend::totp_step(std::chrono::system_clock::now()));
  }

  test_support::FakeMonotonicClock clock;
  std::function<bool(TwoFactorDialog&)> step_up;
  std::function<std::optional<bool>(dialogs::PasswordStepUpDialog&)> run_step_up;
  std::unique_ptr<TwoFactorDialog> dialog;
  QPointer<TwoFactorQueue> queue;
};

TEST_F(TwoFactorDialogTest, SetUpShowsTheKeyOnlyAsPaintAndTurnsOnWithTheFirstGoodCode) {
  open();
  EXPECT_EQ(dialog->body()->text(), copy("intro") + QStringLiteral("\n\n") + copy("apps"));
  start_setup();
  EXPECT_EQ(dialog->body()->text(), copy("scan"));
  EXPECT_TRUE(dialog->qr_area()->isVisibleTo(dialog.get()));
  EXPECT_TRUE(dialog->key_area()->isVisibleTo(dialog.get()));
  EXPECT_EQ(dialog->primary()->text(), copy("turn_on"));

  // The key is no widget's text, name, description or tip.
  const QString key = QString::fromStdString(setup_key());
  ASSERT_FALSE(key.isEmpty());
  for (QWidget* widget : dialog->findChildren<QWidget*>()) {
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) text = edit->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
    for (const QString& value : {text, widget->accessibleName(), widget->accessibleDescription(), widget->toolTip()}) {
      EXPECT_FALSE(value.contains(key.left(8))) << widget->metaObject()->className();
    }
  }

  submit_code("000000" == current_code() ? "111111" : "000000");
  EXPECT_TRUE(dialog->status_line()->text().startsWith(copy("code_invalid")));
  EXPECT_EQ(dialog->controller()->state(), api::TwoFactorState::scan);

  submit_code(current_code());
  EXPECT_EQ(dialog->controller()->state(), api::TwoFactorState::on);
  EXPECT_EQ(dialog->status_line()->text(), copy("success"));
  EXPECT_EQ(dialog->primary()->text(), copy("remove"));
}

TEST_F(TwoFactorDialogTest, FiveDigitsDoNothing) {
  open();
  start_setup();
  const std::size_t sent = requests("POST", "/v1/me/two-factor/enrollment/verify");
  dialog->code()->setText(QStringLiteral("12345"));
  dialog->primary()->click();
  EXPECT_FALSE(dialog->busy());
  EXPECT_EQ(requests("POST", "/v1/me/two-factor/enrollment/verify"), sent);
}

TEST_F(TwoFactorDialogTest, LosingFocusEmptiesTheCodeField) {
  open();
  start_setup();
  dialog->code()->setText(QStringLiteral("123"));
  QEvent deactivated(QEvent::ActivationChange);
  QCoreApplication::sendEvent(dialog.get(), &deactivated);
  EXPECT_TRUE(dialog->code()->text().isEmpty());
}

// A copied key is marked secret and cleared after a minute, unless
// something else was copied meanwhile.
struct ClipboardCase {
  const char* name;
  bool copy_other;
  bool cleared;
};

void PrintTo(const ClipboardCase& c, std::ostream* out) { *out << c.name; }

class ClipboardTest : public TwoFactorDialogTest, public ::testing::WithParamInterface<ClipboardCase> {};

TEST_P(ClipboardTest, ClearsOnlyItsOwnEntry) {
  open();
  start_setup();
  dialog->copy_button()->click();
  QClipboard* clipboard = QGuiApplication::clipboard();
  ASSERT_NE(clipboard->mimeData(), nullptr);
  EXPECT_EQ(clipboard->text().toStdString(), setup_key());
  EXPECT_EQ(clipboard->mimeData()->data(QString::fromLatin1(kPasswordManagerHint)), QByteArrayLiteral("secret"));
  EXPECT_EQ(dialog->status_line()->text(), copy("key_copied"));
  if (GetParam().copy_other) clipboard->setText(QStringLiteral("meeting notes"));
  ASSERT_EQ(tickers.fire(kClipboardClearDelay), 1);
  EXPECT_EQ(clipboard->text().isEmpty(), GetParam().cleared);
  clipboard->clear();
}

INSTANTIATE_TEST_SUITE_P(Copies, ClipboardTest,
                         ::testing::Values(ClipboardCase{"NothingElseCopied", false, true},
                                           ClipboardCase{"OtherTextCopied", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The minute's timer dies with the dialog: a key still on the clipboard
// when the dialog goes is cleared then, anything copied since is left.
class ClipboardAtCloseTest : public TwoFactorDialogTest, public ::testing::WithParamInterface<ClipboardCase> {};

TEST_P(ClipboardAtCloseTest, ClearsOnlyItsOwnEntryWhenTheDialogIsDestroyed) {
  open();
  start_setup();
  dialog->copy_button()->click();
  QClipboard* clipboard = QGuiApplication::clipboard();
  ASSERT_EQ(clipboard->text().toStdString(), setup_key());
  if (GetParam().copy_other) clipboard->setText(QStringLiteral("meeting notes"));
  dialog.reset();
  EXPECT_EQ(clipboard->text().isEmpty(), GetParam().cleared);
  EXPECT_EQ(tickers.fire(kClipboardClearDelay), 0);
  clipboard->clear();
}

INSTANTIATE_TEST_SUITE_P(Copies, ClipboardAtCloseTest,
                         ::testing::Values(ClipboardCase{"NothingElseCopied", false, true},
                                           ClipboardCase{"OtherTextCopied", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TwoFactorDialogTest, ClosingDuringSetupCancelsTheEnrolmentOnTheServer) {
  open();
  start_setup();
  dialog->reject();
  EXPECT_TRUE(dialog->closed());
  EXPECT_FALSE(dialog->controller()->secret().has_value());
  ASSERT_TRUE(pump_until([&] { return !queue; }));
  EXPECT_EQ(requests("DELETE", "/v1/me/two-factor/enrollment"), 1u);
}

TEST_F(TwoFactorDialogTest, AnUnreachableCleanupRetriesEverySecondForTenMinutes) {
  open();
  start_setup();
  backend.fail("GET", "/v1/me/two-factor", Fault::dropped_connection(), test_support::fake_backend::Times::kAlways);
  dialog->reject();
  ASSERT_TRUE(pump_until([&] { return tickers.running(kRetryTick); }));
  const std::size_t reads = requests("GET", "/v1/me/two-factor");
  ASSERT_EQ(tickers.fire(kRetryTick), 1);
  ASSERT_TRUE(pump_until([&] { return tickers.running(kRetryTick); }));
  EXPECT_GT(requests("GET", "/v1/me/two-factor"), reads);
  clock.advance(api::CLEANUP_RETRY_TTL_SECONDS + std::chrono::seconds(1));
  ASSERT_EQ(tickers.fire(kRetryTick), 1);
  ASSERT_TRUE(pump_until([&] { return !queue; }));
  backend.clear_faults();
}

TEST_F(TwoFactorDialogTest, ASignOutClosesTheDialogAtTheNextBoundaryCheck) {
  open();
  EXPECT_EQ(tickers.fire(kBoundaryTick), 1);
  EXPECT_FALSE(dialog->closed());
  client->coordinator()->clear_session(*client->token_store());
  tickers.fire(kBoundaryTick);
  EXPECT_TRUE(dialog->closed());
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

TEST_F(TwoFactorDialogTest, TurningOffAsksFirstAndAMissingStepUpClosesTheDialog) {
  const std::string secret = test_support::fake_backend::random_totp_secret();
  backend.accounts().auth().with(
      [&](AuthLedger::Data& data) { data.security[AccountStore::kSeededId].totp_secret = secret; });
  open();
  ASSERT_EQ(dialog->primary()->text(), copy("remove"));
  prompts.confirm_answer = false;
  dialog->primary()->click();
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].title, copy("remove_title"));
  EXPECT_EQ(prompts.boxes[0].text, copy("remove_body"));
  EXPECT_FALSE(dialog->busy());

  bool asked = false;
  step_up = [&](TwoFactorDialog&) {
    asked = true;
    return false;
  };
  dialog.reset();
  pump_until([&] { return !queue; });
  open();
  prompts.confirm_answer = true;
  dialog->primary()->click();
  ASSERT_TRUE(pump_until([&] { return dialog->closed(); }));
  EXPECT_TRUE(asked);
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

TEST_F(TwoFactorDialogTest, AGivenProofReplaysTheParkedTurnOffOnce) {
  const std::string secret = test_support::fake_backend::random_totp_secret();
  backend.accounts().auth().with(
      [&](AuthLedger::Data& data) { data.security[AccountStore::kSeededId].totp_secret = secret; });
  // The test's step-up proves the password and the code itself.
  step_up = [&](TwoFactorDialog& asking) {
    const api::PasswordReauthResult result =
        asking.controller()->reauthenticate(AccountStore::kSeededPassword, /*defer_replay=*/true);
    if (result.mfa_required()) {
      asking.controller()->complete_reauthentication_mfa(
          test_support::fake_backend::totp_code(secret, std::chrono::system_clock::now()), /*defer_replay=*/true);
    }
    return true;
  };
  open();
  dialog->primary()->click();
  ASSERT_TRUE(pump_until([&] { return !dialog->busy() && dialog->controller()->state() == api::TwoFactorState::off; }));
  EXPECT_FALSE(dialog->closed());
  EXPECT_EQ(requests("DELETE", "/v1/me/two-factor"), 2u);
  EXPECT_EQ(dialog->primary()->text(), copy("set_up"));
}

// Without a step-up of its own the dialog asks for the password (and the
// code) in the password step-up dialog over its controller and queue, then
// replays the parked turn-off once; closing it meanwhile cancels the step-up.
struct OwnStepUpCase {
  const char* name;
  bool close_outer;
  bool turned_off;
  std::size_t removals;
};

void PrintTo(const OwnStepUpCase& c, std::ostream* out) { *out << c.name; }

class OwnStepUpTest : public TwoFactorDialogTest, public ::testing::WithParamInterface<OwnStepUpCase> {};

TEST_P(OwnStepUpTest, ShowsThePasswordStepUp) {
  const std::string secret = test_support::fake_backend::random_totp_secret();
  backend.accounts().auth().with(
      [&](AuthLedger::Data& data) { data.security[AccountStore::kSeededId].totp_secret = secret; });
  int shown = 0;
  run_step_up = [&](dialogs::PasswordStepUpDialog& step) -> std::optional<bool> {
    ++shown;
    EXPECT_EQ(dialog->open_step_up(), &step);
    if (GetParam().close_outer) {
      dialog->reject();
      EXPECT_EQ(step.result(), QDialog::Rejected);
      return step.authenticated() == true ? std::optional<bool>(true) : std::nullopt;
    }
    step.password_field()->setText(QString::fromUtf8(AccountStore::kSeededPassword));
    step.continue_button()->click();
    EXPECT_TRUE(pump_until([&] { return !step.busy(); }));
    EXPECT_TRUE(step.code_input()->isVisibleTo(&step));
    step.code_input()->setText(
        QString::fromStdString(test_support::fake_backend::totp_code(secret, std::chrono::system_clock::now())));
    step.continue_button()->click();
    EXPECT_TRUE(pump_until([&] { return !step.busy(); }));
    return step.authenticated() == true ? std::optional<bool>(true) : std::nullopt;
  };
  open();
  prompts.confirm_answer = true;
  dialog->primary()->click();
  ASSERT_TRUE(pump_until([&] {
    return dialog->closed() || (!dialog->busy() && dialog->controller()->state() == api::TwoFactorState::off);
  }));
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(dialog->open_step_up(), nullptr);
  EXPECT_EQ(dialog->closed(), !GetParam().turned_off);
  EXPECT_EQ(requests("DELETE", "/v1/me/two-factor"), GetParam().removals);
  if (GetParam().turned_off) {
    EXPECT_EQ(dialog->primary()->text(), copy("set_up"));
  }
}

INSTANTIATE_TEST_SUITE_P(StepUps, OwnStepUpTest,
                         ::testing::Values(OwnStepUpCase{"PasswordAndCode", false, true, 2},
                                           OwnStepUpCase{"ClosedMeanwhile", true, false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TwoFactorDialogTest, AnAccountWithoutPasswordSignInCannotSetUp) {
  backend.route("GET", "/v1/me/two-factor", [](const test_support::fake_backend::RouteRequest&) {
    return test_support::fake_backend::json_response(200, core::json::Value::object({{"enabled", false},
                                                                                     {"pending", false},
                                                                                     {"available", false},
                                                                                     {"password_step_up", false},
                                                                                     {"reason", "sign_in_method"}}));
  });
  open();
  EXPECT_EQ(dialog->body()->text(), copy("unavailable"));
  EXPECT_FALSE(dialog->primary()->isEnabled());
}

}  // namespace
}  // namespace elvarin::ui::settings
