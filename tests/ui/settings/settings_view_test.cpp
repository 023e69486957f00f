// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/settings/settings_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QThread>

#include "api/wire/billing_state.h"
#include "core/crash/crash_gate.h"
#include "settings_fixture.h"
#include "settings_logic/plan_card.h"
#include "support/fake_backend/route_types.h"
#include "support/fake_clock.h"
#include "ui/settings/identity_label.h"
#include "ui/settings/two_factor_dialog.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/layout_widgets.h"
#include "ui_kit/widgets/speaker_avatar.h"

namespace elvarin::ui::settings {
namespace {

using test_support::fake_backend::Fault;
using test_support::fake_backend::RouteRequest;
using test_support::fake_backend::Times;
using thread_testing::Gate;
using thread_testing::pump_until;

constexpr std::chrono::milliseconds kPollTick{500};

// The window as the page meets it, recording what it was asked.
class FakeWindow final : public SettingsHooks {
 public:
  std::shared_ptr<api::ElvarinClient> ensure_client() override { return client; }
  void drop_client() override { calls.push_back("drop_client"); }
  std::optional<window_logic::AccountBinding> snapshot_account_binding() override { return std::nullopt; }
  std::shared_ptr<window_logic::AccountFence> account_fence() override { return nullptr; }
  bool worker_binding_is_current(const std::string&, const std::string&) override { return false; }
  bool can_check_for_updates() override { return updates_available; }
  void start_update_check(bool manual) override { calls.push_back(manual ? "update check" : "quiet update check"); }
  bool can_open_custody_status() override { return custody_available; }
  void open_custody_status() override { calls.push_back("custody"); }
  void stop_crash_reporting() override { calls.push_back("stop crash reports"); }
  bool account_boundary_busy() override { return busy; }
  bool show_login_dialog() override {
    calls.push_back("login");
    return login_succeeds;
  }
  void start_sync(bool confirmation) override { calls.push_back(confirmation ? "sync+toast" : "sync"); }
  void set_meeting_detection_enabled(bool enabled) override {
    calls.push_back(enabled ? "detection on" : "detection off");
  }
  void apply_app_icon_preference() override { calls.push_back("app icon"); }
  QWidget* make_approve_device_entry(QPushButton* button, QWidget*,
                                     std::function<ApproveDeviceAccount()> account) override {
    approve_button = button;
    approve_account = std::move(account);
    return approve_entry ? new QWidget() : nullptr;
  }
  void request_approve_device() override { calls.push_back("approve"); }
  void invalidate_approve_device() override { calls.push_back("invalidate approve"); }
  bool do_sign_out() override {
    calls.push_back("sign out");
    return sign_out_runs;
  }
  void delete_account() override { calls.push_back("delete account"); }
  void delete_all_meetings() override { calls.push_back("delete all"); }

  bool called(const std::string& name) const { return std::find(calls.begin(), calls.end(), name) != calls.end(); }

  std::shared_ptr<api::ElvarinClient> client;
  std::vector<std::string> calls;
  bool busy = false;
  bool login_succeeds = true;
  bool sign_out_runs = true;
  bool updates_available = true;
  bool custody_available = true;
  bool approve_entry = true;
  QPushButton* approve_button = nullptr;
  std::function<ApproveDeviceAccount()> approve_account;
};

class SettingsViewTest : public testing::SettingsBackendTest {
 protected:
  void SetUp() override {
    SettingsBackendTest::SetUp();
    window.client = client;
  }
  void TearDown() override {
    // A queue thread outlives its page and ends on its own; the test waits
    // for it, so the process never exits while it still holds a request.
    QPointer<QThread> queue_thread = view ? view->mutation_queue().thread_handle() : nullptr;
    view.reset();
    if (queue_thread) queue_thread->wait(QDeadlineTimer(10000));
    SettingsBackendTest::TearDown();
  }

  SettingsView& build(core::Policy policy = {}) {
    SettingsViewPorts ports;
    ports.prompts = &prompts;
    ports.tickers = &tickers;
    ports.clock = &clock;
    ports.run_two_factor_dialog = [this](TwoFactorDialog& dialog) {
      ++dialogs_run;
      dialog.reject();
    };
    ports.apply_theme = [this](const core::AppConfig& applied) { themes_applied.push_back(applied.theme); };
    view = std::make_unique<SettingsView>(config, window, std::move(ports), nullptr, std::move(policy));
    return *view;
  }
  const SettingsView::Controls& ui() const { return view->controls(); }
  void idle() {
    ASSERT_TRUE(pump_until([&] { return view->mutation_jobs_in_flight() == 0; }));
  }
  // The two-factor row is loaded once Manage is enabled again.
  void wait_two_factor() {
    ASSERT_TRUE(pump_until([&] { return ui().manage_two_factor->isEnabled(); }));
  }
  bool two_factor_shown() const { return ui().two_factor_row->isVisibleTo(view.get()); }
  QString two_factor_caption() const { return ui().two_factor_row->description->text(); }
  void sign_out_elsewhere() {
    config.auth_email.reset();
    client->coordinator()->clear_session(*client->token_store());
  }
  core::AppConfig stored() const { return core::AppConfig::load(); }

  test_support::FakeMonotonicClock clock;
  FakeWindow window;
  std::unique_ptr<SettingsView> view;
  int dialogs_run = 0;
  std::vector<std::string> themes_applied;
};

TEST_F(SettingsViewTest, SignedOutShowsNoAccountControls) {
  config.auth_email.reset();
  config.cache_owner_id.reset();
  window.client = nullptr;
  build().show();
  EXPECT_EQ(ui().identity->full_text(), QStringLiteral("Signed out"));
  EXPECT_EQ(ui().identity->property("class").toString(), QStringLiteral("caption"));
  EXPECT_FALSE(ui().avatar->isVisibleTo(view.get()));
  EXPECT_FALSE(ui().sign_out->isVisibleTo(view.get()));
  EXPECT_TRUE(ui().sign_in->isVisibleTo(view.get()));
  EXPECT_FALSE(ui().sync_now->isEnabled());
  EXPECT_FALSE(two_factor_shown());
  EXPECT_FALSE(ui().delete_account->isEnabled());
  EXPECT_EQ(ui().sync_row->description->text(),
            QStringLiteral("Sign in to transcribe and use the same workspace on all your devices."));
}

TEST_F(SettingsViewTest, AManagedAccountCannotDeleteItselfHere) {
  config.organization_name = "<b>Acme</b>";
  build();
  EXPECT_EQ(ui().sync_row->description->text(),
            QStringLiteral("Signed in as ada@example.com \u2014 managed by <b>Acme</b>."));
  EXPECT_EQ(ui().sync_row->description->textFormat(), Qt::PlainText);
  EXPECT_FALSE(ui().delete_account->isEnabled());
  EXPECT_EQ(ui().delete_account->toolTip(),
            QStringLiteral("Managed accounts are deprovisioned by an organization administrator."));
  EXPECT_EQ(ui().identity->accessibleName(), QStringLiteral("ada@example.com"));
}

TEST_F(SettingsViewTest, TheTwoFactorRowLoadsOnShowAndHidesAtTheNextPollAfterASignOut) {
  build().show();
  wait_two_factor();
  EXPECT_TRUE(two_factor_shown());
  EXPECT_EQ(two_factor_caption(), QStringLiteral("Off"));
  // Nothing changed: a poll costs no request.
  const std::size_t reads = requests("GET", "/v1/me/two-factor");
  tickers.fire(kPollTick);
  EXPECT_EQ(requests("GET", "/v1/me/two-factor"), reads);

  sign_out_elsewhere();
  window.client = nullptr;
  tickers.fire(kPollTick);
  EXPECT_FALSE(two_factor_shown());
  view->hide();
  EXPECT_FALSE(tickers.running(kPollTick));
}

TEST_F(SettingsViewTest, AStatusReadForTheOldAccountChangesNothing) {
  auto gate = std::make_shared<Gate>();
  backend.route("GET", "/v1/me/two-factor", [gate](const RouteRequest&) {
    gate->wait();
    return test_support::fake_backend::json_response(200, core::json::Value::object({{"enabled", true},
                                                                                     {"pending", false},
                                                                                     {"available", true},
                                                                                     {"password_step_up", true},
                                                                                     {"reason", nullptr}}));
  });
  build().show();
  ASSERT_TRUE(backend.wait_for_requests(1, std::chrono::seconds(10)));
  sign_out_elsewhere();
  gate->open();
  // The queue is serial: once a job queued behind the read reports, the read has been applied.
  bool drained = false;
  view->mutation_queue().submit([] { return std::any(); }, [&](std::any) { drained = true; }, {});
  ASSERT_TRUE(pump_until([&] { return drained; }));
  EXPECT_FALSE(two_factor_shown());
  EXPECT_FALSE(ui().manage_two_factor->isEnabled());
}

// A failed read shows why, and Manage then reloads instead of opening.
struct FailedReadCase {
  const char* name;
  Fault fault;
  const char* caption;
};

void PrintTo(const FailedReadCase& c, std::ostream* out) { *out << c.name; }

class FailedReadTest : public SettingsViewTest, public ::testing::WithParamInterface<FailedReadCase> {};

TEST_P(FailedReadTest, ShowsTheReasonAndReloadsOnManage) {
  backend.fail("GET", "/v1/me/two-factor", GetParam().fault, Times::kOnce);
  build().show();
  wait_two_factor();
  EXPECT_TRUE(two_factor_shown());
  EXPECT_EQ(two_factor_caption(), QString::fromUtf8(GetParam().caption));
  ui().manage_two_factor->click();
  wait_two_factor();
  EXPECT_EQ(dialogs_run, 0);
  EXPECT_EQ(two_factor_caption(), QStringLiteral("Off"));
  // Loaded now: Manage opens the dialog, and its closing reloads the row.
  const std::size_t reads = requests("GET", "/v1/me/two-factor");
  ui().manage_two_factor->click();
  EXPECT_EQ(dialogs_run, 1);
  wait_two_factor();
  EXPECT_GT(requests("GET", "/v1/me/two-factor"), reads);
}

INSTANTIATE_TEST_SUITE_P(Reads, FailedReadTest,
                         ::testing::Values(FailedReadCase{"Offline", Fault::dropped_connection(),
                                                          "Reconnect before changing or deleting this account."},
                                           FailedReadCase{"Refused", Fault::problem(500, "internal"), "Couldn't load"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsViewTest, VocabularyKeepsWhatTheServerAnswersAndIgnoresRepeatsAndOverflow) {
  build();
  ui().vocabulary_input->setText(QStringLiteral("  Kubernetes "));
  ui().vocabulary_add->click();
  EXPECT_FALSE(ui().transcription->isEnabled());
  idle();
  EXPECT_TRUE(ui().transcription->isEnabled());
  EXPECT_EQ(view->vocabulary_terms(), std::vector<std::string>{"Kubernetes"});
  EXPECT_TRUE(ui().vocabulary_input->text().isEmpty());
  EXPECT_EQ(ui().vocabulary_count->text(), QStringLiteral("1 of 100"));
  ASSERT_EQ(prompts.toasts.size(), 1u);
  EXPECT_EQ(storage::VocabularyStore(config.data_dir).list(), std::vector<std::string>{"Kubernetes"});

  const std::size_t patches = requests("PATCH", "/v1/preferences");
  ui().vocabulary_input->setText(QStringLiteral("KUBERNETES"));
  ui().vocabulary_add->click();
  EXPECT_EQ(requests("PATCH", "/v1/preferences"), patches);

  std::vector<std::string> full;
  for (int i = 0; i < 100; ++i) full.push_back("term " + std::to_string(i));
  storage::VocabularyStore(config.data_dir).replace_all(full);
  view->refresh_vocabulary();
  ui().vocabulary_input->setText(QStringLiteral("one more"));
  ui().vocabulary_add->click();
  EXPECT_EQ(requests("PATCH", "/v1/preferences"), patches);
  EXPECT_TRUE(prompts.boxes.empty());

  ui().vocabulary_list->setCurrentRow(0);
  ui().vocabulary_remove->click();
  idle();
  EXPECT_EQ(view->vocabulary_terms().size(), 99u);
}

TEST_F(SettingsViewTest, AFailedPreferencesSavePutsTheLanguageBack) {
  build();
  backend.fail("PATCH", "/v1/preferences", Fault::problem(500, "internal"), Times::kOnce);
  ui().language->setCurrentIndex(ui().language->findText(QStringLiteral("French")));
  idle();
  EXPECT_EQ(ui().language->currentText(), QStringLiteral("English"));
  EXPECT_EQ(config.language, std::optional<std::string>("en"));
  ASSERT_EQ(prompts.titles(), std::vector<QString>{QStringLiteral("Couldn't Sync Preferences")});
  EXPECT_EQ(prompts.boxes[0].text, QString::fromUtf8(MUTATION_FAILURE_MESSAGE.data()));

  ui().language->setCurrentIndex(ui().language->findText(QStringLiteral("Auto-detect")));
  idle();
  EXPECT_EQ(config.language, std::nullopt);
  const auto patches = backend.requests_to("PATCH", "/v1/preferences");
  ASSERT_FALSE(patches.empty());
  EXPECT_EQ(core::json::parse_strict(patches.back().body, 65536LL).at("language"), nullptr);
}

TEST_F(SettingsViewTest, AServiceUrlIsStoredWithoutTrailingSlashes) {
  config.auth_email.reset();
  config.cache_owner_id.reset();
  config.sync_cursor = "cursor-1";
  build();
  ui().service_url->setText(QStringLiteral(" https://api.example.com// "));
  Q_EMIT ui().service_url->editingFinished();
  EXPECT_EQ(config.server_url, "https://api.example.com");
  EXPECT_EQ(config.sync_cursor, std::nullopt);
  EXPECT_EQ(stored().server_url, "https://api.example.com");
  EXPECT_TRUE(window.called("drop_client"));
  EXPECT_FALSE(window.called("sign out"));

  window.calls.clear();
  Q_EMIT ui().service_url->editingFinished();  // unchanged
  EXPECT_TRUE(window.calls.empty());
}

// A signed-in account is asked first, and a mistyped address or a refusal
// loses nothing.
struct ServiceChangeCase {
  const char* name;
  const char* typed;
  bool confirm;
  bool sign_out_runs;
  bool stored;
  std::vector<std::string> calls;
};

void PrintTo(const ServiceChangeCase& c, std::ostream* out) { *out << c.name; }

class ServiceChangeTest : public SettingsViewTest, public ::testing::WithParamInterface<ServiceChangeCase> {};

TEST_P(ServiceChangeTest, SignsOutOnlyForAValidConfirmedAddress) {
  const auto& param = GetParam();
  prompts.confirm_answer = param.confirm;
  window.sign_out_runs = param.sign_out_runs;
  const std::string before = config.server_url;
  build();
  ui().service_url->setText(QString::fromUtf8(param.typed));
  Q_EMIT ui().service_url->editingFinished();
  EXPECT_EQ(window.calls, param.calls);
  EXPECT_EQ(config.server_url, param.stored ? std::string(param.typed) : before);
  EXPECT_EQ(ui().service_url->text().toStdString(), config.server_url);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ServiceChangeTest,
    ::testing::Values(
        ServiceChangeCase{"Confirmed", "https://api.example.com", true, true, true, {"sign out", "drop_client"}},
        ServiceChangeCase{"Cancelled", "https://api.example.com", false, true, false, {}},
        ServiceChangeCase{"Mistyped", "http://api.example.com", true, true, false, {}},
        ServiceChangeCase{"SignOutRefused", "https://api.example.com", true, false, false, {"sign out"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsViewTest, AServiceUrlThatCannotBeSavedIsPutBack) {
  config.auth_email.reset();
  config.cache_owner_id.reset();
  const std::string before = config.server_url;
  build();
  break_config_saves();
  ui().service_url->setText(QStringLiteral("https://api.example.com"));
  Q_EMIT ui().service_url->editingFinished();
  EXPECT_EQ(config.server_url, before);
  EXPECT_EQ(ui().service_url->text().toStdString(), before);
  ASSERT_EQ(prompts.titles(), std::vector<QString>{QStringLiteral("Couldn't Change Service")});
  EXPECT_TRUE(prompts.boxes[0].text.startsWith(QStringLiteral("Windows could not persist the new service boundary")));
  EXPECT_FALSE(window.called("drop_client"));
}

TEST_F(SettingsViewTest, TheBusyGateRefusesEveryAccountBoundaryAction) {
  window.busy = true;
  build();
  view->start_sign_in();
  ui().sign_out->click();
  ui().delete_account->click();
  ui().delete_all_meetings->click();
  EXPECT_TRUE(window.calls.empty());
  EXPECT_EQ(prompts.titles(), (std::vector<QString>{QStringLiteral("Finish Current Work before Signing In"),
                                                    QStringLiteral("Finish Current Work before Signing Out"),
                                                    QStringLiteral("Finish Current Work before Deleting the Account"),
                                                    QStringLiteral("Finish Current Work before Deleting Meetings")}));
}

TEST_F(SettingsViewTest, AccountButtonsHandTheActionsToTheWindow) {
  build();
  view->start_sign_in();
  EXPECT_EQ(window.calls, (std::vector<std::string>{"login", "sync+toast"}));
  window.calls.clear();
  ui().sign_out->click();
  ui().delete_account->click();
  ui().delete_all_meetings->click();
  ui().sync_now->click();
  EXPECT_EQ(window.calls, (std::vector<std::string>{"sign out", "delete account", "delete all", "sync+toast"}));
}

// Delete Account asks first; only a Yes reaches the window.
TEST_F(SettingsViewTest, DeleteAccountAsksFirstAndACancelHandsNothingOn) {
  build();
  prompts.confirm_answer = false;
  ui().delete_account->click();
  ASSERT_EQ(prompts.titles(), std::vector<QString>{QStringLiteral("Delete Your Elvarin Account?")});
  // No plan loaded: no subscription paragraph.
  EXPECT_EQ(prompts.boxes[0].text,
            QStringLiteral("This permanently deletes your account, meetings, transcripts, notes, styles, and "
                           "sessions. This cannot be undone."));
  EXPECT_FALSE(window.called("delete account"));

  prompts.confirm_answer = true;
  ui().delete_account->click();
  EXPECT_TRUE(window.called("delete account"));
  EXPECT_TRUE(backend.requests_to("DELETE", "/v1/account").empty());
}

TEST_F(SettingsViewTest, TheDeletionQuestionNamesEachSubscriptionRail) {
  api::BillingState state;
  state.plan_key = "pro";
  state.plan_label = "Pro";
  state.source = "stripe";
  state.allowance_minutes = 600;
  state.used_minutes = 0;
  state.period_start = "2026-01-01T00:00:00+00:00";
  state.period_end = "2026-02-01T00:00:00+00:00";
  state.enforcement = "hard";
  state.rails.stripe = api::BillingRailStripe{"active", "pro", "2026-02-01T00:00:00+00:00", false};
  state.rails.apple = api::BillingRailApple{"active", "pro", "com.example.pro", std::nullopt};
  const core::json::Value body = state.to_dict();
  backend.route("GET", "/v1/billing", [body](const test_support::fake_backend::RouteRequest&) {
    return test_support::fake_backend::json_response(200, body);
  });
  build().show();
  ASSERT_TRUE(pump_until([&] { return !view->plan_usage()->loading(); }));
  ASSERT_TRUE(view->plan_usage()->billing().has_value());
  prompts.confirm_answer = false;
  ui().delete_account->click();
  ASSERT_EQ(prompts.boxes.size(), 1u);
  const QString text = prompts.boxes[0].text;
  EXPECT_TRUE(text.endsWith(
      QStringLiteral("\n\n") + QString::fromStdString(std::string(settings_logic::plan_copy("delete_stripe"))) +
      QStringLiteral("\n\n") + QString::fromStdString(std::string(settings_logic::plan_copy("delete_apple")))))
      << text.toStdString();
}

// Refused before the question: nothing reaches the window or the server.
TEST_F(SettingsViewTest, DeleteAccountRefusesAManagedAccountAndAMissingSession) {
  config.organization_name = "Northwind";
  build();
  EXPECT_FALSE(ui().delete_account->isEnabled());
  // Reached anyway (the button is only disabled), the action refuses.
  view->delete_account();
  config.organization_name.reset();
  window.client = nullptr;
  view->delete_account();
  EXPECT_EQ(prompts.titles(),
            (std::vector<QString>{QStringLiteral("Managed Account"), QStringLiteral("Sign In First")}));
  EXPECT_FALSE(window.called("delete account"));
  EXPECT_TRUE(backend.requests_to("DELETE", "/v1/account").empty());
}

TEST_F(SettingsViewTest, LocalSettingsSaveAndAFailedSaveRestoresThem) {
  build();
  ui().theme->setCurrentIndex(2);
  EXPECT_EQ(config.theme, "dark");
  EXPECT_EQ(stored().theme, "dark");
  EXPECT_EQ(themes_applied, std::vector<std::string>{"dark"});
  ui().meeting_detection->click();
  EXPECT_FALSE(config.meeting_detection_enabled);
  EXPECT_TRUE(window.called("detection off"));

  break_config_saves();
  ui().theme->setCurrentIndex(1);
  EXPECT_EQ(config.theme, "dark");
  EXPECT_EQ(ui().theme->currentIndex(), 2);
  ui().app_icon->setCurrentIndex(2);
  EXPECT_EQ(config.app_icon, "automatic");
  EXPECT_EQ(ui().app_icon->currentIndex(), 0);
  ui().meeting_detection->click();
  EXPECT_FALSE(config.meeting_detection_enabled);
  EXPECT_FALSE(ui().meeting_detection->isChecked());
  EXPECT_EQ(prompts.titles(), std::vector<QString>(3, QStringLiteral("Couldn't Save That Setting")));
  // The crash-report choice stays in the running configuration (offered by
  // Windows builds only).
  if (core::crash::current_platform() == core::crash::Platform::windows) {
    ui().crash_reports->click();
    EXPECT_FALSE(config.crash_reports_enabled);
  }
}

TEST_F(SettingsViewTest, APolicyWithoutDetectionLocksTheCheckBox) {
  core::Policy policy;
  policy.allow_meeting_detection = false;
  policy.service_url = "https://managed.example.com";
  build(policy);
  EXPECT_FALSE(ui().meeting_detection->isEnabled());
  EXPECT_EQ(ui().meeting_detection->toolTip(), QStringLiteral("Disabled by your organization."));
  EXPECT_TRUE(ui().service_url->isReadOnly());
  view->apply_policy(core::Policy{});
  EXPECT_TRUE(ui().meeting_detection->isEnabled());
}

TEST_F(SettingsViewTest, TheScrubClearsThePlanCardAndMovesTheEpoch) {
  build().show();
  ASSERT_TRUE(pump_until([&] { return !view->plan_usage()->loading(); }));
  ASSERT_TRUE(view->plan_usage()->billing().has_value());
  const std::uint64_t epoch = view->account_content_epoch();
  view->clear_account_content();
  EXPECT_EQ(view->account_content_epoch(), epoch + 1);
  EXPECT_FALSE(view->plan_usage()->billing().has_value());
  EXPECT_TRUE(view->plan_usage()->isHidden());
  EXPECT_TRUE(window.called("invalidate approve"));
  // The entry's account reading moves with the scrub.
  ASSERT_TRUE(window.approve_account);
  EXPECT_EQ(window.approve_account().account_content_epoch, epoch + 1);
  EXPECT_EQ(window.approve_account().cache_owner_id, config.cache_owner_id);
  EXPECT_EQ(window.approve_button, ui().approve_device);
  ui().approve_device->click();
  EXPECT_TRUE(window.called("approve"));
}

// Crash reports are sent only from Windows builds: this desktop's page
// neither offers nor mentions them.
TEST_F(SettingsViewTest, ThePrivacyCardOffersCrashReportsOnlyWhereTheyAreSent) {
  build();
  const bool windows = core::crash::current_platform() == core::crash::Platform::windows;
  EXPECT_EQ(ui().crash_reports != nullptr, windows);
  EXPECT_EQ(ui().crash_row != nullptr, windows);
  bool mentioned = false;
  for (const QLabel* label : view->findChildren<QLabel*>()) {
    mentioned = mentioned || label->text().contains(QStringLiteral("crash reports"), Qt::CaseInsensitive);
  }
  EXPECT_EQ(mentioned, windows);
  view->refresh_account();  // redraws the crash row where there is one
}

// A button is announced by what it does; its row's label labels it.
TEST_F(SettingsViewTest, ButtonsAreNamedByTheirTextAndLabelledByTheirRow) {
  build();
  const struct {
    QAbstractButton* button;
    const char* text;
    const char* name;
    const char* row;  // empty: not in a labelled row
  } rows[] = {
      {ui().delete_all_meetings, "Delete All Meetings", "Delete All Meetings", "Meetings"},
      {ui().delete_account, "Delete Account", "Delete Account", "Account"},
      {ui().recovery_words, "Recovery words", "Recovery words", "Recovery words"},
      {ui().approve_device, "Approve a new device", "Approve a new device", "Approve a new device"},
      {ui().vocabulary_add, "Add", "Add vocabulary term", ""},
      {ui().vocabulary_remove, "Remove Selected", "Remove selected vocabulary term", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.button->text(), QString::fromUtf8(row.text));
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(row.button);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(QAccessible::Name), QString::fromUtf8(row.name));
    if (*row.row == '\0') continue;
    bool labelled = false;
    for (const auto& [other, relation] : button->relations(QAccessible::Label)) {
      labelled = labelled || other->text(QAccessible::Name) == QString::fromUtf8(row.row);
    }
    EXPECT_TRUE(labelled);
  }
}

// An action the window cannot carry out yet keeps its button, disabled;
// one it can is enabled and handed on.
struct HostActionCase {
  const char* name;
  bool FakeWindow::*available;
  QPushButton* SettingsView::Controls::*button;
  const char* call;
};

void PrintTo(const HostActionCase& c, std::ostream* out) { *out << c.name; }

class HostActionTest : public SettingsViewTest, public ::testing::WithParamInterface<HostActionCase> {};

TEST_P(HostActionTest, IsDisabledUntilTheWindowCanRunIt) {
  // Signed out, so no page starts a plan read the loop would have to wait for.
  config.auth_email.reset();
  window.client = nullptr;
  for (const bool available : {false, true}) {
    SCOPED_TRACE(available);
    window.*(GetParam().available) = available;
    window.calls.clear();
    build();
    QPushButton* button = ui().*(GetParam().button);
    EXPECT_EQ(button->isEnabled(), available);
    EXPECT_FALSE(button->text().isEmpty());
    view->refresh_account();
    EXPECT_EQ(button->isEnabled(), available);
    // Reached while disabled (an assistive tool's press), it still does nothing.
    button->setEnabled(true);
    button->click();
    EXPECT_EQ(window.called(GetParam().call), available);
  }
}

INSTANTIATE_TEST_SUITE_P(Actions, HostActionTest,
                         ::testing::Values(HostActionCase{"CheckForUpdates", &FakeWindow::updates_available,
                                                          &SettingsView::Controls::check_updates, "update check"},
                                           HostActionCase{"RecoveryWords", &FakeWindow::custody_available,
                                                          &SettingsView::Controls::recovery_words, "custody"},
                                           HostActionCase{"ApproveDevice", &FakeWindow::approve_entry,
                                                          &SettingsView::Controls::approve_device, "approve"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsViewTest, DeletingAllMeetingsSignedOutAsksToSignInFirst) {
  config.auth_email.reset();
  window.client = nullptr;
  build();
  ui().delete_all_meetings->click();
  EXPECT_EQ(prompts.titles(), std::vector<QString>{QStringLiteral("Sign In First")});
  EXPECT_FALSE(window.called("delete all"));
}

// A preferences answer, or its failure, that arrives after the account
// changed is dropped without a word and leaves the caches alone.
struct LatePreferencesCase {
  const char* name;
  bool succeeds;
  bool rebind;  // another account signed in, rather than the scrub
};

void PrintTo(const LatePreferencesCase& c, std::ostream* out) { *out << c.name; }

class LatePreferencesTest : public SettingsViewTest, public ::testing::WithParamInterface<LatePreferencesCase> {};

TEST_P(LatePreferencesTest, IsDroppedSilently) {
  auto gate = std::make_shared<Gate>();
  const bool succeeds = GetParam().succeeds;
  backend.route("PATCH", "/v1/preferences", [gate, succeeds](const RouteRequest&) {
    gate->wait();
    if (!succeeds) return test_support::fake_backend::problem_response(500, "internal", "Internal");
    return test_support::fake_backend::json_response(
        200, core::json::Value::object({{"language", "fr"},
                                        {"vocabulary", core::json::Value::array({"Kubernetes"})},
                                        {"updated_at", "2026-01-02T03:04:05+00:00"}}));
  });
  build();
  const auto sent = backend.request_count();
  ui().vocabulary_input->setText(QStringLiteral("Kubernetes"));
  ui().vocabulary_add->click();
  ASSERT_TRUE(backend.wait_for_requests(sent + 1, std::chrono::seconds(10)));
  if (GetParam().rebind) {
    config.auth_email = "grace@example.com";
  } else {
    view->clear_account_content();
  }
  gate->open();
  idle();
  EXPECT_TRUE(prompts.boxes.empty());
  EXPECT_TRUE(prompts.toasts.empty());
  EXPECT_EQ(config.language, std::optional<std::string>("en"));
  EXPECT_TRUE(storage::VocabularyStore(config.data_dir).list().empty());
  EXPECT_TRUE(view->vocabulary_terms().empty());
  EXPECT_TRUE(ui().transcription->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Answers, LatePreferencesTest,
                         ::testing::Values(LatePreferencesCase{"SuccessAfterScrub", true, false},
                                           LatePreferencesCase{"FailureAfterScrub", false, false},
                                           LatePreferencesCase{"SuccessForAnotherAccount", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::ui::settings
