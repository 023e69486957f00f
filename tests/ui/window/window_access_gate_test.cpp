// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The access gate through the real window: each condition's page and
// remedy, a vault that recovers, the app lock's owner check over polkit, an
// offline window that ends while the window is open, and the keyring
// failure of a sign-out.
#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/session/keyring_token_store.h"
#include "app/owner_verification/polkit_authority.h"
#include "app/owner_verification/polkit_owner_verifier.h"
#include "app/owner_verification/polkit_subject.h"
#include "security/key_vault_error.h"
#include "security/policy_persistence_marker.h"
#include "sign_in_fixture.h"
#include "ui/settings/settings_ports.h"
#include "ui/settings/settings_view.h"
#include "ui/window/protection/access_gate.h"
#include "ui/window/protection/access_page.h"
#include "ui/window/shell/sidebar.h"
#include "ui/window/sync/sync_controller.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "window_fixture.h"

namespace elvarin::ui {
namespace {

using test_support::fake_backend::AccountStore;

constexpr char kOwner[] = "018f0000-0000-7000-8000-0000000000a1";

QString accessible_name(QWidget* widget) {
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
  return node ? node->text(QAccessible::Name) : QString();
}

bool process_until(const std::function<bool()>& done) {
  for (int round = 0; round < 2000 && !done(); ++round) QTest::qWait(5);
  return done();
}

// A polkit authority whose answers the test queues; the last one repeats.
class QueuedAuthority final : public app::PolkitAuthority {
 public:
  std::variant<std::vector<std::string>, app::PolkitError> enumerate_actions() override {
    if (!registered) return std::vector<std::string>{};
    return std::vector<std::string>{std::string(app::kVerifyOwnerActionId)};
  }
  std::variant<app::PolkitAnswer, app::PolkitError> check_authorization(const app::PolkitSubject&, const std::string&,
                                                                        std::uint32_t, const std::string&) override {
    std::lock_guard lock(mutex);
    ++checks;
    app::PolkitAnswer answer;
    answer.is_authorized = authorised.empty() ? false : authorised.front();
    if (authorised.size() > 1) authorised.erase(authorised.begin());
    return answer;
  }
  bool cancel_check_authorization(const std::string&) override { return true; }

  std::mutex mutex;
  std::vector<bool> authorised{false};
  int checks = 0;
  // Without our action registered the check is not set up on this device.
  bool registered = true;
};

class WindowAccessGateTest : public WindowFixture {
 protected:
  class QuietSettingsPrompts final : public settings::SettingsPrompts {
   public:
    void information(QWidget*, const QString& title, const QString&) override { shown.push_back(title.toStdString()); }
    void warning(QWidget*, const QString& title, const QString&) override { shown.push_back(title.toStdString()); }
    bool confirm(QWidget*, const QString&, const QString&, const QString&, const QString&) override { return true; }
    void toast(QWidget*, const QString&) override {}
    bool open_url(const QUrl& url) override {
      opened.push_back(url.toString().toStdString());
      return true;
    }
    std::vector<std::string> shown;
    std::vector<std::string> opened;
  };

  MainWindow& build_gated(WindowPlatform platform = WindowPlatform::kLinux) {
    MainWindowOptions window_options = options();
    window_options.platform = platform;
    window_options.owner_verifier =
        std::make_shared<app::PolkitOwnerVerifier>(authority_, app::polkit_subject_of_this_process());
    window_options.settings_prompts = settings_prompts_;
    return build(std::move(window_options));
  }
  bool showing_access(MainWindow& window) { return window.current_page() == MainWindow::kPageAccess; }
  std::string title(MainWindow& window) { return window.access_page()->access_title->text().toStdString(); }
  std::string message(MainWindow& window) { return window.access_page()->access_message->text().toStdString(); }
  std::string action(MainWindow& window) { return window.access_page()->access_action->text().toStdString(); }

  std::shared_ptr<QueuedAuthority> authority_ = std::make_shared<QueuedAuthority>();
  std::shared_ptr<QuietSettingsPrompts> settings_prompts_ = std::make_shared<QuietSettingsPrompts>();
};

struct ConditionCase {
  const char* name;
  std::function<void(core::AppConfig&, core::Policy&, test_support::FaultVault&)> arrange;
  const char* title;
  const char* message_start;
  const char* action;
  friend void PrintTo(const ConditionCase& c, std::ostream* out) { *out << c.name; }
};

class AccessConditionTest : public WindowAccessGateTest, public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(AccessConditionTest, TheFirstHoldingConditionShowsItsPageWithItsOneRemedy) {
  const ConditionCase& c = GetParam();
  c.arrange(config_, policy_, *vault_);
  MainWindow& window = build_gated();

  EXPECT_TRUE(window.content_blocked());
  ASSERT_TRUE(showing_access(window));
  EXPECT_EQ(title(window), c.title);
  EXPECT_TRUE(message(window).starts_with(c.message_start)) << message(window);
  EXPECT_EQ(action(window), c.action);
  EXPECT_TRUE(window.access_page()->access_action->isEnabled());
  // Named for assistive technology, with the standing sign-out beside it.
  EXPECT_EQ(accessible_name(window.access_page()->access_action).toStdString(), c.action);
  EXPECT_EQ(accessible_name(window.access_page()->access_sign_out), "Sign Out and Erase Local Cache");
  // Every navigation lands on the page, and the sidebar is off.
  window.show_page(MainWindow::kPageHistory);
  EXPECT_TRUE(showing_access(window));
  for (const IconButton* button : window.sidebar()->nav_buttons) EXPECT_FALSE(button->isEnabled());
}

void latch_vault(test_support::FaultVault& vault) {
  vault.latch_access_failure(std::make_shared<security::KeyVaultUnavailable>(-25291));
}

const ConditionCase kConditions[] = {
    {"VaultOther", [](auto&, auto&, auto& vault) { latch_vault(vault); }, "Retry macOS Keychain Access",
     "Elvarin could not complete a noninteractive Keychain check.", "Retry Keychain Access"},
    {"VaultInteraction",
     [](auto&, auto&, auto& vault) {
       vault.latch_access_failure(std::make_shared<security::KeyVaultInteractionRequired>());
     },
     "Elvarin Can't Read Its Saved Keychain Items", "An item saved by a differently signed Elvarin build",
     "Retry Keychain Access"},
    // The vault comes first even when every other condition holds.
    {"VaultBeforeEveryOther",
     [](auto& config, auto& policy, auto& vault) {
       latch_vault(vault);
       config.cache_cleanup_pending = true;
       policy.require_app_lock = true;
       policy.offline_access_days = 1;
     },
     "Retry macOS Keychain Access", "Elvarin could not complete", "Retry Keychain Access"},
    {"CleanupPending", [](auto& config, auto&, auto&) { config.cache_cleanup_pending = true; },
     "Finish Secure Local Cleanup", "Windows reported that an earlier local erasure did not finish.",
     "Retry Local Cleanup"},
    {"VerificationInterrupted",
     [](auto& config, auto&, auto&) {
       config.cache_owner_id = kOwner;
       config.authentication_transition_pending = true;
     },
     "Finish Secure Account Verification", "A sign-in was interrupted", "Resume Secure Verification"},
    {"BaselineInterrupted",
     [](auto& config, auto&, auto&) {
       config.cache_owner_id = kOwner;
       config.sync_baseline_pending = true;
     },
     "Finish Secure Account Sync", "A complete account reconciliation was interrupted.", "Restart Complete Sync"},
    // A boundary that only waits for its baseline gives way to the app lock.
    {"BaselineBehindTheAppLock",
     [](auto& config, auto& policy, auto&) {
       config.cache_owner_id = kOwner;
       config.sync_baseline_pending = true;
       policy.require_app_lock = true;
     },
     "Elvarin Is Locked", "Your organization requires Windows Hello verification", "Unlock with Windows Hello"},
    {"PolicyNotSaved",
     [](auto&, auto&, auto& vault) {
       vault.set_secret(security::PolicyPersistenceMarker::kDefaultEntryName,
                        security::PolicyPersistenceMarker::kPendingValue);
     },
     "Finish Saving Organization Policy", "Elvarin received updated organization restrictions", "Retry Policy Sync"},
    {"OfflineWindowEnded", [](auto&, auto& policy, auto&) { policy.offline_access_days = 1; }, "Reconnect to Elvarin",
     "Your organization's offline-access window has ended.", "Check Organization Policy"},
    {"AppLock", [](auto&, auto& policy, auto&) { policy.require_app_lock = true; }, "Elvarin Is Locked",
     "Your organization requires Windows Hello verification before local meeting content is displayed.",
     "Unlock with Windows Hello"},
};

INSTANTIATE_TEST_SUITE_P(Conditions, AccessConditionTest, ::testing::ValuesIn(kConditions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowAccessGateTest, NothingHoldingLeavesThePageClosedAndContentShown) {
  MainWindow& window = build_gated();
  EXPECT_FALSE(window.content_blocked());
  EXPECT_EQ(window.current_page(), MainWindow::kPageRecord);
  window.show_page(MainWindow::kPageHistory);
  EXPECT_EQ(window.current_page(), MainWindow::kPageHistory);
}

TEST_F(WindowAccessGateTest, AVaultThatRecoversLiftsThePageWithoutARestart) {
  latch_vault(*vault_);
  MainWindow& window = build_gated();
  ASSERT_TRUE(showing_access(window));
  vault_->fail_reads(std::make_exception_ptr(security::KeyVaultUnavailable(-25291)));

  // Still failing: the retry latches again and the page stays.
  window.access_page()->access_action->click();
  ASSERT_TRUE(process_until([&] { return !window.sign_in().account_actions().in_flight(); }));
  EXPECT_NE(window.credential_vault_failure(), nullptr);
  EXPECT_TRUE(showing_access(window));
  EXPECT_EQ(title(window), "Retry macOS Keychain Access");

  vault_->fail_reads(nullptr);
  window.access_page()->access_action->click();
  ASSERT_TRUE(process_until([&] { return !window.sign_in().account_actions().in_flight(); }));
  EXPECT_EQ(window.credential_vault_failure(), nullptr);
  EXPECT_FALSE(window.content_blocked());
  EXPECT_EQ(window.current_page(), MainWindow::kPageRecord);
}

TEST_F(WindowAccessGateTest, TheAppLockLiftsOnlyForTheOwnerAndReturnsOnDeactivation) {
  policy_.require_app_lock = true;
  authority_->authorised = {false, true};
  MainWindow& window = build_gated();
  ASSERT_TRUE(showing_access(window));
  window.show_page(MainWindow::kPageHistory);

  // Refused: still locked, with the guidance of a failed check.
  window.access_page()->access_action->click();
  EXPECT_EQ(action(window), "Checking Windows Hello\u2026");
  EXPECT_FALSE(window.access_page()->access_action->isEnabled());
  ASSERT_TRUE(process_until([&] { return !window.access_gate().verification_running(); }));
  EXPECT_TRUE(window.device_locked());
  EXPECT_TRUE(showing_access(window));
  EXPECT_EQ(message(window),
            "Windows could not verify you. Try Windows Hello again or sign out and erase the local cache.");
  EXPECT_EQ(action(window), "Unlock with Windows Hello");
  EXPECT_TRUE(window.access_page()->access_action->isEnabled());

  // Verified: the page lifts to the page the user was heading for.
  window.access_page()->access_action->click();
  ASSERT_TRUE(process_until([&] { return !window.access_gate().verification_running(); }));
  EXPECT_FALSE(window.device_locked());
  EXPECT_EQ(window.current_page(), MainWindow::kPageHistory);
  EXPECT_EQ(authority_->checks, 2);

  // The policy applied again by a sync keeps the unlocked window unlocked.
  window.apply_policy(policy_, false);
  EXPECT_FALSE(window.device_locked());
  EXPECT_EQ(window.current_page(), MainWindow::kPageHistory);

  // Leaving the application engages it again.
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_TRUE(window.device_locked());
  EXPECT_TRUE(showing_access(window));
  EXPECT_EQ(title(window), "Elvarin Is Locked");
}

TEST_F(WindowAccessGateTest, OnWindowsAnUnsetHelloSendsThePersonToSignInOptions) {
  policy_.require_app_lock = true;
  authority_->registered = false;
  MainWindow& window = build_gated(WindowPlatform::kWindows);
  window.access_page()->access_action->click();
  ASSERT_TRUE(process_until([&] { return !window.access_gate().verification_running(); }));
  EXPECT_TRUE(
      message(window).starts_with("Your organization requires Windows Hello before Elvarin shows meeting "
                                  "content, and Windows Hello isn't set up for this Windows account."));
  ASSERT_EQ(action(window), "Set up Windows Hello");
  EXPECT_EQ(authority_->checks, 0);

  window.access_page()->access_action->click();
  EXPECT_EQ(settings_prompts_->opened, std::vector<std::string>{"ms-settings:signinoptions"});
  EXPECT_EQ(action(window), "Unlock with Windows Hello");
  EXPECT_EQ(message(window),
            "Your organization requires Windows Hello verification before local meeting content is displayed.");
  EXPECT_TRUE(window.device_locked());
}

TEST_F(WindowAccessGateTest, AVerificationForAnAccountThatChangedMeanwhileIsDropped) {
  policy_.require_app_lock = true;
  authority_->authorised = {true};
  MainWindow& window = build_gated();
  window.access_page()->access_action->click();
  // The account of record moves while the check runs.
  config_.cache_owner_id = kOwner;
  ASSERT_TRUE(process_until([&] { return !window.access_gate().verification_running(); }));
  EXPECT_TRUE(window.device_locked());
  EXPECT_TRUE(showing_access(window));
}

TEST_F(WindowAccessGateTest, AnOfflineWindowThatEndsWhileOpenShowsThePageOnThePolicyTick) {
  using namespace std::chrono;
  const double wall = duration<double>(system_clock::now().time_since_epoch()).count();
  const double mono = duration<double>(steady_clock::now().time_since_epoch()).count();
  policy_.offline_access_days = 1;
  config_.organization_policy_checked_at = wall;
  config_.organization_policy_checked_monotonic = mono;
  config_.organization_policy_checked_boot_epoch = wall - mono;
  MainWindow& window = build_gated();
  EXPECT_EQ(window.current_page(), MainWindow::kPageRecord);

  // Two days later by both clocks' reckoning (the check moves back).
  config_.organization_policy_checked_at = wall - 2 * 86400.0;
  config_.organization_policy_checked_monotonic = mono - 2 * 86400.0;
  EXPECT_EQ(window.current_page(), MainWindow::kPageRecord);
  timers_.timers.at("policy")->fire();
  ASSERT_TRUE(showing_access(window));
  EXPECT_EQ(message(window),
            "Your organization's offline-access window has ended. Reconnect and check policy before "
            "meetings can be shown.");

  // Signed out, no pass can start: the page says the service is unreachable.
  window.access_page()->access_action->click();
  // Once the device-credential read has found nothing to poll with.
  EXPECT_TRUE(process_until([&] { return message(window).ends_with(" Elvarin still cannot reach the service."); }))
      << message(window);
  EXPECT_EQ(action(window), "Check Organization Policy");
  EXPECT_TRUE(showing_access(window));
}

TEST_F(WindowAccessGateTest, RetryLocalCleanupRunsTheSettingsSignOutAndLiftsThePage) {
  config_.cache_cleanup_pending = true;
  MainWindow& window = build_gated();
  ASSERT_EQ(action(window), "Retry Local Cleanup");
  window.access_page()->access_action->click();
  EXPECT_FALSE(config_.cache_cleanup_pending);
  EXPECT_FALSE(window.content_blocked());
  EXPECT_EQ(window.current_page(), MainWindow::kPageRecord);
}

TEST_F(WindowAccessGateTest, SigningOutFromTheLockedPageLiftsTheLock) {
  policy_.require_app_lock = true;
  MainWindow& window = build_gated();
  ASSERT_TRUE(showing_access(window));
  window.access_page()->access_sign_out->click();
  EXPECT_FALSE(window.device_locked());
  EXPECT_FALSE(showing_access(window));
}

// A signed-in window over the fake backend.
class WindowAccessSignInTest : public WindowAccessGateTest {
 protected:
  WindowAccessSignInTest() {
    backend_.start();
    config_.server_url = backend_.base_url();
  }
  ~WindowAccessSignInTest() override {
    window_.reset();
    backend_.stop();
  }

  MainWindow& build_signed_out() {
    MainWindowOptions window_options = options();
    window_options.owner_verifier =
        std::make_shared<app::PolkitOwnerVerifier>(authority_, app::polkit_subject_of_this_process());
    window_options.settings_prompts = settings_prompts_;
    window_options.sign_in_prompts = [this] {
      auto prompts = std::make_unique<ScriptedPrompts>();
      prompts_ = prompts.get();
      return std::unique_ptr<SignInPrompts>(std::move(prompts));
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

  test_support::fake_backend::FakeBackend backend_;
  ScriptedPrompts* prompts_ = nullptr;
};

// Every sign-out entry refuses while account work runs: a pass ending
// during the erasure would be written back over the erased cache.
TEST_F(WindowAccessSignInTest, TheAccessPagesSignOutRefusesWhileASyncRuns) {
  MainWindow& window = build_signed_out();
  sign_in(window);
  ASSERT_TRUE(process_until([&] { return !window.sync().sync_running() && !window.cache_boundary_pending(); }));

  backend_.fail("GET", "/v1/sync", test_support::fake_backend::Fault::delayed(std::chrono::seconds{2}));
  window.start_sync(false);
  ASSERT_TRUE(window.sync().sync_running());
  window.access_page()->access_sign_out->click();
  EXPECT_EQ(settings_prompts_->shown, std::vector<std::string>{"Finish Current Work before Signing Out"});
  EXPECT_TRUE(window.authenticated());

  ASSERT_TRUE(process_until([&] { return !window.account_boundary_busy(true); }));
  window.access_page()->access_sign_out->click();
  EXPECT_FALSE(window.authenticated());
}

TEST_F(WindowAccessSignInTest, AKeyringFailureDuringSignOutShowsTheVaultPageAndItsRemedyRecovers) {
  MainWindow& window = build_signed_out();
  sign_in(window);
  ASSERT_TRUE(process_until([&] { return !window.sync().sync_running() && !window.cache_boundary_pending(); }));

  vault_->fail_deletes(std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
  ASSERT_TRUE(window.settings_view()->do_sign_out());
  // The failure is no longer silent: the vault's page shows with its remedy.
  ASSERT_NE(window.credential_vault_failure(), nullptr);
  ASSERT_TRUE(showing_access(window));
  EXPECT_EQ(title(window), "Retry macOS Keychain Access");
  EXPECT_EQ(action(window), "Retry Keychain Access");

  // The keyring answers again: the retry clears the latch, and the
  // unfinished erasure shows next, whose remedy finishes it.
  vault_->fail_deletes(nullptr);
  window.access_page()->access_action->click();
  ASSERT_TRUE(process_until([&] { return !window.sign_in().account_actions().in_flight(); }));
  EXPECT_EQ(window.credential_vault_failure(), nullptr);
  ASSERT_TRUE(showing_access(window));
  EXPECT_EQ(action(window), "Retry Local Cleanup");
  window.access_page()->access_action->click();
  ASSERT_TRUE(process_until([&] { return !window.account_boundary_busy(true); }));
  EXPECT_FALSE(config_.cache_cleanup_pending);
  EXPECT_FALSE(showing_access(window));

  // A later sign-in syncs again instead of being refused for the vault.
  sign_in(window);
  EXPECT_EQ(window.sidebar()->account_state->text(), "Signed in");
  ASSERT_TRUE(process_until([&] { return !window.sync().sync_running() && !window.cache_boundary_pending(); }));
  EXPECT_FALSE(config_.sync_baseline_pending);
  EXPECT_FALSE(window.content_blocked());
}

}  // namespace
}  // namespace elvarin::ui

namespace elvarin::ui {
namespace {

// Neither gate has a silent default: a composition that forgets one does
// not get a window.
TEST_F(WindowAccessGateTest, TheWindowRefusesToStartWithoutAProtectionGateOrAnOwnerCheck) {
  MainWindowOptions no_gate = options();
  no_gate.gates = nullptr;
  EXPECT_THROW(build(std::move(no_gate)), std::invalid_argument);
  MainWindowOptions no_verifier = options();
  no_verifier.owner_verifier = nullptr;
  EXPECT_THROW(build(std::move(no_verifier)), std::invalid_argument);
}

}  // namespace
}  // namespace elvarin::ui
