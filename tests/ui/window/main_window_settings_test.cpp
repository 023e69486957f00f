// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The Settings page as the window composes it, over the fake backend: every
// port and plan hook is wired, View Plans reveals the plan or says plans are
// unavailable, two-factor removal asks for the password step-up, a lost
// session redraws the account, and the page's buttons act or say they
// cannot.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/session/keyring_token_store.h"
#include "api/two_factor/two_factor_controller.h"
#include "api/wire/billing_state.h"
#include "sign_in_fixture.h"
#include "support/fake_backend/auth_ledger.h"
#include "support/fake_backend/totp.h"
#include "ui/dialogs/step_up_dialog.h"
#include "ui/record/billing_availability_notice.h"
#include "ui/record/record_page.h"
#include "ui/record/record_page_hooks.h"
#include "ui/settings/identity_label.h"
#include "ui/settings/note_style_studio.h"
#include "ui/settings/plan_usage_card.h"
#include "ui/settings/settings_ports.h"
#include "ui/settings/settings_view.h"
#include "ui/settings/two_factor_dialog.h"
#include "ui/window/sync/sync_controller.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/layout_widgets.h"
#include "window_fixture.h"

namespace elvarin::ui {
namespace {

using test_support::fake_backend::AccountStore;
using test_support::fake_backend::AuthLedger;

// The Settings page's boxes, toasts and browser trips.
class SettingsAnswers final : public settings::SettingsPrompts {
 public:
  void information(QWidget*, const QString& title, const QString&) override { shown.push_back(title.toStdString()); }
  void warning(QWidget*, const QString& title, const QString&) override { shown.push_back(title.toStdString()); }
  bool confirm(QWidget*, const QString& title, const QString&, const QString&, const QString&) override {
    shown.push_back(title.toStdString());
    return confirm_answer;
  }
  void toast(QWidget*, const QString& text) override { shown.push_back(text.toStdString()); }
  bool open_url(const QUrl& url) override {
    opened.push_back(url);
    return true;
  }
  bool confirm_answer = true;
  std::vector<std::string> shown;
  std::vector<QUrl> opened;
};

class WindowSettingsTest : public WindowFixture {
 protected:
  WindowSettingsTest() {
    backend_.start();
    config_.server_url = backend_.base_url();
  }
  ~WindowSettingsTest() override {
    window_.reset();
    backend_.stop();
  }

  MainWindow& build_window() {
    MainWindowOptions window_options = options();
    window_options.settings_prompts = answers_;
    window_options.sign_in_prompts = [this] {
      auto prompts = std::make_unique<ScriptedPrompts>();
      prompts_ = prompts.get();
      return std::unique_ptr<SignInPrompts>(std::move(prompts));
    };
    window_options.run_two_factor_dialog = [this](settings::TwoFactorDialog& dialog) {
      if (two_factor_script_) two_factor_script_(dialog);
    };
    window_options.run_step_up = [this](dialogs::PasswordStepUpDialog& dialog) -> std::optional<bool> {
      ++step_ups_;
      return step_up_script_ ? step_up_script_(dialog) : std::nullopt;
    };
    return build(std::move(window_options));
  }

  void sign_in(MainWindow& window) {
    prompts_->dialog_script = [](SignInDialog& dialog) {
      dialog.email_field->setText(QString::fromStdString(AccountStore::kSeededEmail));
      dialog.password_field->setText(QString::fromStdString(AccountStore::kSeededPassword));
      dialog.sign_in_button->click();
    };
    ASSERT_TRUE(window.show_login_dialog()) << ::testing::PrintToString(prompts_->boxes);
  }
  // Signed in, first sync done: the account is bound and content released.
  void sign_in_and_settle(MainWindow& window) {
    sign_in(window);
    ASSERT_TRUE(process_until([&window] { return !window.sync().sync_running() && !window.cache_boundary_pending(); }));
  }

  static bool process_until(const std::function<bool()>& done) {
    for (int round = 0; round < 2000 && !done(); ++round) QTest::qWait(5);
    return done();
  }

  void serve_billing(const api::BillingState& state) {
    const core::json::Value body = state.to_dict();
    backend_.route("GET", "/v1/billing", [body](const test_support::fake_backend::RouteRequest&) {
      return test_support::fake_backend::json_response(200, body);
    });
  }

  test_support::fake_backend::FakeBackend backend_;
  ScriptedPrompts* prompts_ = nullptr;
  std::shared_ptr<SettingsAnswers> answers_ = std::make_shared<SettingsAnswers>();
  std::function<void(settings::TwoFactorDialog&)> two_factor_script_;
  std::function<std::optional<bool>(dialogs::PasswordStepUpDialog&)> step_up_script_;
  int step_ups_ = 0;
};

// A port the window forgot would leave a flow silent in the running
// program: each one the page and View Plans read is set, and names the
// window's own parts.
TEST_F(WindowSettingsTest, TheWindowWiresEverySettingsPortAndPlanHook) {
  MainWindow& window = build_window();
  settings::SettingsView* page = window.settings_view();
  ASSERT_NE(page, nullptr);
  const settings::SettingsViewPorts& ports = page->ports();
  EXPECT_EQ(ports.prompts, answers_.get());
  EXPECT_NE(ports.tickers, nullptr);
  EXPECT_NE(ports.clock, nullptr);
  EXPECT_TRUE(ports.run_two_factor_dialog);
  EXPECT_TRUE(ports.step_up);
  EXPECT_TRUE(ports.run_step_up);
  EXPECT_TRUE(ports.apply_theme);
  EXPECT_TRUE(ports.app_icon);

  const RecordPageHooks& hooks = window.record_page()->hooks();
  EXPECT_TRUE(hooks.show_settings_page);
  EXPECT_TRUE(hooks.window_binding);
  ASSERT_TRUE(hooks.settings_view);
  ASSERT_TRUE(hooks.settings_scroll);
  ASSERT_TRUE(hooks.plan_card);
  ASSERT_TRUE(hooks.plan_loading);
  ASSERT_TRUE(hooks.plan_has_billing);
  ASSERT_TRUE(hooks.refresh_plan);
  ASSERT_TRUE(hooks.plan_binding);
  EXPECT_EQ(hooks.settings_view(), page);
  EXPECT_EQ(hooks.settings_scroll(), page->scroll_area());
  EXPECT_EQ(hooks.plan_card(), page->plan_usage());
  // Signed out: nothing loads and no plan belongs to anyone.
  EXPECT_FALSE(hooks.plan_loading());
  EXPECT_FALSE(hooks.plan_has_billing());
  EXPECT_EQ(hooks.plan_binding(), std::nullopt);
}

// View Plans opens Settings and, once the plan card has loaded for the same
// account, focuses it, or says plans are unavailable under it.
struct ViewPlansCase {
  const char* name;
  bool billing_fails;
};

void PrintTo(const ViewPlansCase& c, std::ostream* out) { *out << c.name; }

class ViewPlansTest : public WindowSettingsTest, public ::testing::WithParamInterface<ViewPlansCase> {};

TEST_P(ViewPlansTest, RevealsThePlanOrSaysPlansAreUnavailable) {
  if (GetParam().billing_fails) {
    backend_.fail("GET", "/v1/billing", test_support::fake_backend::Fault::problem(503, "billing_unavailable"),
                  test_support::fake_backend::Times::kAlways);
  }
  MainWindow& window = build_window();
  sign_in_and_settle(window);
  window.show();
  QApplication::setActiveWindow(&window);
  RecordPage* record = window.record_page();
  record->billing_plan_btn()->click();
  EXPECT_EQ(window.current_page(), MainWindow::kPageSettings);
  ASSERT_TRUE(process_until([record] { return record->billing_plan_reveal_timer() == nullptr; }));

  settings::PlanUsageCard* card = window.settings_view()->plan_usage();
  BillingAvailabilityNotice* notice = record->billing_plan_unavailable();
  if (!GetParam().billing_fails) {
    EXPECT_TRUE(card->billing().has_value());
    EXPECT_EQ(notice, nullptr);
    EXPECT_EQ(window.focusWidget(), card);
    return;
  }
  EXPECT_FALSE(card->billing().has_value());
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisibleTo(window.settings_view()));
  bool said = false;
  for (const QLabel* label : notice->findChildren<QLabel*>()) {
    said = said || label->text() == QStringLiteral("Plans aren't available right now. Try again.");
  }
  EXPECT_TRUE(said);
  EXPECT_EQ(window.focusWidget(), notice->retry_button);

  // Plans come back: Try again reloads the card and the notice goes.
  backend_.clear_faults();
  notice->retry_button->click();
  ASSERT_TRUE(process_until([card] { return card->billing().has_value(); }));
  ASSERT_TRUE(process_until([record] { return record->billing_plan_reveal_timer() == nullptr; }));
  EXPECT_EQ(window.focusWidget(), card);
}

INSTANTIATE_TEST_SUITE_P(Plans, ViewPlansTest,
                         ::testing::Values(ViewPlansCase{"Loaded", false}, ViewPlansCase{"Unavailable", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Turning two-factor off on an account with an authenticator app: the
// server asks for a fresh password, the window's page shows the password
// step-up for the password and the code, and the parked removal runs once
// more and succeeds.
TEST_F(WindowSettingsTest, TurningTwoFactorOffAsksForThePasswordAndTheCodeThenRemovesIt) {
  MainWindow& window = build_window();
  sign_in_and_settle(window);
  const std::string secret = test_support::fake_backend::random_totp_secret();
  backend_.accounts().auth().with(
      [&](AuthLedger::Data& data) { data.security[AccountStore::kSeededId].totp_secret = secret; });
  window.show();
  window.show_page(MainWindow::kPageSettings);
  settings::SettingsView* page = window.settings_view();
  ASSERT_TRUE(process_until([page] {
    return page->controls().manage_two_factor->isEnabled() && page->controls().two_factor_row->isVisibleTo(page);
  }));
  ASSERT_EQ(page->controls().two_factor_row->description->text(), QStringLiteral("On"));

  step_up_script_ = [&](dialogs::PasswordStepUpDialog& step) -> std::optional<bool> {
    step.password_field()->setText(QString::fromUtf8(AccountStore::kSeededPassword));
    step.continue_button()->click();
    EXPECT_TRUE(process_until([&step] { return !step.busy(); }));
    EXPECT_TRUE(step.code_input()->isVisibleTo(&step));
    step.code_input()->setText(
        QString::fromStdString(test_support::fake_backend::totp_code(secret, std::chrono::system_clock::now())));
    step.continue_button()->click();
    EXPECT_TRUE(process_until([&step] { return !step.busy(); }));
    return step.authenticated() == true ? std::optional<bool>(true) : std::nullopt;
  };
  bool closed = true;
  two_factor_script_ = [&](settings::TwoFactorDialog& dialog) {
    ASSERT_TRUE(process_until([&dialog] { return !dialog.busy(); }));
    dialog.primary()->click();  // Turn Off Two-Factor Authentication
    ASSERT_TRUE(process_until([&dialog] {
      return dialog.closed() || (!dialog.busy() && dialog.controller()->state() == api::TwoFactorState::off);
    }));
    closed = dialog.closed();
  };
  answers_->confirm_answer = true;
  page->controls().manage_two_factor->click();

  EXPECT_EQ(step_ups_, 1);
  EXPECT_FALSE(closed);
  EXPECT_EQ(backend_.requests_to("DELETE", "/v1/me/two-factor").size(), 2u);
  EXPECT_FALSE(backend_.accounts().auth().with(
      [](AuthLedger::Data& data) { return data.security[AccountStore::kSeededId].totp_secret.has_value(); }));
  // Closing the dialog reloads the row.
  EXPECT_TRUE(process_until([page] { return page->controls().two_factor_row->description->text() == "Off"; }));
}

// The stored pair goes while the program runs: Settings stops naming the
// account at once.
TEST_F(WindowSettingsTest, ALostSessionRedrawsTheAccountCard) {
  MainWindow& window = build_window();
  prompts_->dialog_script = [](SignInDialog& dialog) {
    dialog.email_field->setText(QString::fromStdString(AccountStore::kSeededEmail));
    dialog.password_field->setText(QString::fromStdString(AccountStore::kSeededPassword));
    dialog.sign_in_button->click();
  };
  window.settings_view()->controls().sign_in->click();
  ASSERT_TRUE(window.authenticated());
  const settings::SettingsView::Controls& ui = window.settings_view()->controls();
  ASSERT_EQ(ui.identity->full_text().toStdString(), AccountStore::kSeededEmail);

  vault_->delete_secret(api::VAULT_NAME);
  window.sync_auth_state();
  EXPECT_EQ(ui.identity->full_text(), QStringLiteral("Signed out"));
  EXPECT_FALSE(ui.sign_out->isVisibleTo(window.settings_view()));
  EXPECT_TRUE(ui.sign_in->isVisibleTo(window.settings_view()));
  EXPECT_FALSE(ui.sync_now->isEnabled());
  EXPECT_FALSE(ui.delete_account->isEnabled());
  EXPECT_EQ(ui.sync_row->description->text(),
            QStringLiteral("Sign in to transcribe and use the same workspace on all your devices."));
}

// The composed page never offers a button that does nothing: what the
// window cannot run yet is disabled, Delete All Meetings signed out says
// why, and the vocabulary buttons show their words.
TEST_F(WindowSettingsTest, EveryButtonActsOrSaysItCannot) {
  MainWindow& window = build_window();
  const settings::SettingsView::Controls& ui = window.settings_view()->controls();
  for (QPushButton* button : {ui.recovery_words, ui.approve_device}) {
    EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    EXPECT_FALSE(button->text().isEmpty());
  }
  // Every build offers the check; main_window_update_test.cpp drives it.
  EXPECT_TRUE(ui.check_updates->isEnabled());
  EXPECT_EQ(ui.vocabulary_add->text(), QStringLiteral("Add"));
  EXPECT_EQ(ui.vocabulary_remove->text(), QStringLiteral("Remove Selected"));

  ui.delete_all_meetings->click();
  EXPECT_EQ(answers_->shown, std::vector<std::string>{"Sign In First"});
  EXPECT_EQ(backend_.request_count(), 0u);

  // An icon change is saved and handed to the window's icons.
  answers_->shown.clear();
  ui.app_icon->setCurrentIndex(ui.app_icon->findData(QStringLiteral("night")));
  EXPECT_EQ(config_.app_icon, "night");
  EXPECT_TRUE(answers_->shown.empty());
}

// The plan card offers a plan the account does not have and opens its
// checkout; a Pro account is not offered Pro.
TEST_F(WindowSettingsTest, ThePlanCardOffersOnlyAnotherPlanAndOpensItsCheckout) {
  MainWindow& window = build_window();
  sign_in(window);
  window.show();
  window.show_page(MainWindow::kPageSettings);
  settings::PlanUsageCard* card = window.settings_view()->plan_usage();
  ASSERT_TRUE(process_until([card] { return !card->loading() && card->billing().has_value(); }));
  EXPECT_EQ(card->billing()->plan_key, "pro");
  EXPECT_TRUE(card->buttons().empty());

  api::BillingState free_plan = *card->billing();
  free_plan.plan_key = "free";
  free_plan.plan_label = "Free";
  for (api::BillingPlanOffer& offer : free_plan.offers) offer.current = false;
  serve_billing(free_plan);
  card->refresh();
  ASSERT_TRUE(process_until([card] { return !card->loading() && card->billing()->plan_key == "free"; }));
  ASSERT_EQ(card->buttons().size(), 1u);
  EXPECT_EQ(card->buttons()[0]->text(), QStringLiteral("Choose Pro"));
  card->buttons()[0]->click();
  ASSERT_TRUE(process_until([card] { return !card->busy(); }));
  ASSERT_EQ(answers_->opened.size(), 1u);
  EXPECT_TRUE(answers_->opened[0].host().startsWith(QStringLiteral("checkout.")));
  EXPECT_EQ(backend_.requests_to("POST", "/v1/billing/checkout").size(), 1u);
}

// The Note Style Studio's Refresh and Generate reach the server through the
// window's client and fence, and say so.
TEST_F(WindowSettingsTest, TheStyleStudioRefreshesAndDraftsThroughTheWindow) {
  MainWindow& window = build_window();
  sign_in_and_settle(window);
  settings::SettingsView* page = window.settings_view();
  settings::NoteStyleStudio* studio = page->note_style_studio();

  studio->refresh_button()->click();
  ASSERT_TRUE(process_until([page] { return page->mutation_jobs_in_flight() == 0; }));
  EXPECT_FALSE(backend_.requests_to("GET", "/v1/note-styles").empty());
  EXPECT_NE(std::find(answers_->shown.begin(), answers_->shown.end(), "Note styles synced"), answers_->shown.end());

  studio->description()->setPlainText(QStringLiteral("decisions first"));
  studio->generate_button()->click();
  ASSERT_TRUE(process_until([studio] { return !studio->draft_running(); }));
  ASSERT_TRUE(process_until([studio] { return !studio->name()->text().isEmpty(); }));
  EXPECT_EQ(studio->name()->text(), QStringLiteral("Generated style"));
  EXPECT_EQ(backend_.requests_to("POST", "/v1/note-styles/generate").size(), 1u);
}

}  // namespace
}  // namespace elvarin::ui
