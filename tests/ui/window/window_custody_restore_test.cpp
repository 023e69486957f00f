// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Restoring custody through the real window over the fake backend: the
// zero-access account's real recovery words restore it, wrong ones spend
// the budget, a verified blocking restore runs one baseline sync, and the
// restore flight's fences drop what an account boundary overtook.
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "api/routes/key_routes.h"
#include "api/routes/key_routes_client.h"
#include "core/copy/copy.h"
#include "crypto/recovery_secret_codec.h"
#include "custody/custody_fixtures.h"
#include "custody/custody_store_fixtures.h"
#include "custody/rotation_fence_store.h"
#include "pairing/readiness.h"
#include "sealing/account_mode_latch.h"
#include "sealing/content_mode_provider.h"
#include "sign_in_fixture.h"
#include "support/fake_backend/key_store.h"
#include "ui/protection/custody_restore_view.h"
#include "ui/protection/secure_word_field.h"
#include "ui/window/protection/custody_restore_part.h"
#include "ui/window/protection/key_status_refresh.h"
#include "ui/window/protection/window_protection_host.h"
#include "ui/window/sync/sync_controller.h"
#include "window_fixture.h"

namespace elvarin::ui {
namespace {

using custody::RestorationOutcome;
using custody::RestorationRefusal;
using custody::RestorationState;
using test_support::fake_backend::AccountStore;

// Stands in for the protection gate: open, and blocking the restore screen
// when the test says the account's gate is restore from words.
class ScriptedGatePart final : public ProtectionGatePart {
 public:
  void attach(MainWindow&, ProtectionParts&) override {}
  bool gate_open() override { return true; }
  void refresh() override { ++refreshes; }
  int ensure_page(MainWindow&) override { return -1; }
  void retry() override {}
  bool mutations_blocked() override { return false; }
  bool sealing_refusal_latched() override { return false; }
  void reset_key_status() override {}
  void cover_words() override {}
  bool restore_gate_for(const ProtectionOwner&) override { return blocking; }
  bool words_reveal_ready() override { return false; }
  void paint_words_reveal_failed(bool) override {}
  void paint_words_hidden() override {}
  void reveal_authorized(std::shared_ptr<const RevealToken>) override {}

  bool blocking = false;
  int refreshes = 0;
};

// Stands in for pairing: counts the restore screen's switches to it.
class ScriptedPairingPart final : public PairingPart {
 public:
  void attach(MainWindow&, ProtectionParts&) override {}
  void open_new_device_pairing() override { ++new_device_openings; }
  void open_add_device() override {}
  void revoke_for_cleanup() override {}
  bool compose() override {
    ++compositions;
    return composes;
  }
  // The reconcile worker's thread.
  void resume_after_reconcile(const std::string& account) override {
    std::lock_guard lock(mutex);
    resumed.push_back(account);
  }
  std::vector<std::string> resumed_accounts() {
    std::lock_guard lock(mutex);
    return resumed;
  }
  void release() override {}
  bool retry_install() override { return false; }
  void session_locked() override {}
  ApproveDeviceEntry* make_approve_device_entry(QWidget&, QPushButton&, QWidget&, std::function<std::string()>, bool,
                                                std::function<bool()>) override {
    return nullptr;
  }

  // Readiness answers on the next turn, as the pairing worker would.
  void readiness(const std::optional<std::string>&,
                 std::function<void(const elvarin::pairing::PairingReadiness&)> done) override {
    ++readiness_requests;
    if (!answers) {
      held_answer = std::move(done);
      return;
    }
    const elvarin::pairing::PairingReadiness answer{elvarin::pairing::PairingEligibility::ELIGIBLE, busy};
    QTimer::singleShot(0, [done = std::move(done), answer] { done(answer); });
  }

  int new_device_openings = 0;
  int compositions = 0;
  bool composes = false;
  std::mutex mutex;
  std::vector<std::string> resumed;
  int readiness_requests = 0;
  // While answers is false, the last request waits here.
  std::function<void(const elvarin::pairing::PairingReadiness&)> held_answer;
  bool answers = true;
  bool busy = false;
};

// Holds a worker at a barrier until the test lets it go.
class Barrier {
 public:
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
    waiting_ = 0;
  }
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    if (!holding_) return;
    ++waiting_;
    changed_.wait(lock, [this] { return !holding_; });
  }
  bool one_waits() {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  int waiting_ = 0;
};

// The custody vault, whose reads can be held at a barrier so a restore
// flight stays in the air while the test moves the boundary.
class HoldingVault final : public security::KeyVault {
 public:
  std::optional<security::SecureBytes> get_secret(std::string_view name) override {
    {
      std::unique_lock lock(mutex_);
      if (holding_ && !(first_only_ && held_ > 0)) {
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !holding_; });
      }
    }
    return inner.get_secret(name);
  }
  void set_secret(std::string_view name, std::string_view value) override { inner.set_secret(name, value); }
  void delete_secret(std::string_view name) override { inner.delete_secret(name); }
  bool drain(std::chrono::steady_clock::duration) override {
    drained = true;
    return true;
  }

  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
    first_only_ = false;
    held_ = 0;
  }
  // Only the next read waits; every other passes.
  void hold_first() {
    std::lock_guard lock(mutex_);
    holding_ = true;
    first_only_ = true;
    held_ = 0;
  }
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  bool a_read_waits() {
    std::lock_guard lock(mutex_);
    return held_ > 0;
  }

  custody::ScriptedVault inner;
  std::atomic<bool> drained{false};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool first_only_ = false;
  int held_ = 0;
};

class WindowCustodyRestoreTest : public WindowFixture {
 protected:
  WindowCustodyRestoreTest() {
    backend_.start();
    config_.server_url = backend_.base_url();
    latch_ = std::make_unique<sealing::AccountModeLatch>(temp_.path() / "Elvarin.AccountMode");
    words_ = backend_.keys().seed_recovery_words(AccountStore::kZeroAccessId);
  }
  ~WindowCustodyRestoreTest() override {
    vault_hold_.release();
    key_hold_.release();
    window_.reset();
    backend_.stop();
  }

  // The window as make_main_window composes it, with a scripted gate part
  // in place of the protection gate (`real_gate`: the composition itself).
  MainWindow& build_window(bool real_gate = false) {
    MainWindowOptions window_options = options();
    if (real_gate) {
      host_ = make_window_protection_host();
    } else {
      auto gate = std::make_unique<ScriptedGatePart>();
      gate_ = gate.get();
      auto pairing = std::make_unique<ScriptedPairingPart>();
      pairing_ = pairing.get();
      host_ = std::make_shared<WindowProtectionHost>(std::move(gate), make_custody_restore_part(),
                                                     make_custody_status_part(), std::move(pairing));
    }
    window_options.gates = host_;
    window_options.sign_in_prompts = [this] {
      auto prompts = std::make_unique<ScriptedPrompts>();
      prompts_ = prompts.get();
      return std::unique_ptr<SignInPrompts>(std::move(prompts));
    };
    sealing::ContentModeProviderOptions provider;
    provider.account_provider = [this] { return config_.cache_owner_id; };
    provider.latch = latch_.get();
    provider.warn = [](std::string_view) {};
    window_options.content_mode_provider = std::make_shared<sealing::ContentModeProvider>(std::move(provider));
    window_options.protection_hosts.custody_vault = [this]() -> std::shared_ptr<security::KeyVault> {
      if (custody_vault_missing_) return nullptr;
      return custody_vault_;
    };
    window_options.protection_hosts.checkpoints_folder = temp_.path() / "checkpoints";
    window_options.protection_hosts.custody_crash_point = [this](std::string_view step) {
      std::lock_guard lock(crash_mutex_);
      // The process ends here: nothing after this step runs.
      if (crash_at_ && *crash_at_ == step) {
        ++crashes_;
        throw std::runtime_error("stopped");
      }
    };
    window_options.protection_hosts.rotation_fence_store =
        std::make_shared<custody::RotationFenceStore>(temp_.path() / "fences");
    window_options.protection_hosts.fetch_user_key = [this](api::ElvarinClient& session, std::uint64_t boundary) {
      key_hold_.pass();
      if (fetch_fails_) throw std::runtime_error("offline");
      auto clone = std::make_shared<api::ElvarinClient>(session.clone_for_thread());
      api::KeyClientPipeline pipeline(clone);
      core::json::Value body = api::KeyRoutes(pipeline).fetch_user_key(boundary);
      clone->close();
      return body;
    };
    MainWindow& window = build(std::move(window_options));
    window.show();
    return window;
  }
  void sign_in(MainWindow& window, const char* email = AccountStore::kZeroAccessEmail,
               const char* password = AccountStore::kZeroAccessPassword) {
    prompts_->dialog_script = [email, password](SignInDialog& dialog) {
      dialog.email_field->setText(QString::fromUtf8(email));
      dialog.password_field->setText(QString::fromUtf8(password));
      dialog.sign_in_button->click();
    };
    ASSERT_TRUE(window.show_login_dialog()) << ::testing::PrintToString(prompts_->boxes);
    ASSERT_TRUE(process_until([&] { return !restore().reconcile_running(); }));
  }
  static bool process_until(const std::function<bool()>& done) {
    for (int round = 0; round < 4000 && !done(); ++round) QTest::qWait(5);
    return done();
  }

  CustodyRestore& restore() { return static_cast<CustodyRestore&>(host_->parts().restore); }
  ProtectionOwner owner() const { return {config_.cache_owner_id.value_or(""), window_->protection_generation()}; }
  // A fresh key reading first, then the screen, open and waiting for words.
  CustodyRestoreView* open_screen() {
    window_->key_status_refresh().start_key_status_refresh();
    if (!process_until([&] { return !window_->key_status_refresh().in_flight(); })) return nullptr;
    host_->open_custody_restore();
    CustodyRestoreView* view = restore().restore_view();
    if (view == nullptr) return nullptr;
    if (!process_until([&] { return view->words_field()->isEnabled() && !restore().restore_in_flight(); })) {
      return nullptr;
    }
    return view;
  }
  void submit(CustodyRestoreView& view, const std::string& words) {
    view.words_field()->set_phrase(security::SecureBytes::copy_of(words));
    view.submit_button()->click();
  }
  bool custody_current() { return window_->restoration_host().local_custody_current(); }
  std::size_t syncs() { return backend_.requests_to("GET", "/v1/sync").size(); }
  // A direct dispatch whose outcome the test keeps.
  void dispatch(std::optional<std::string> phrase, std::optional<RestorationOutcome>& into) {
    restore().dispatch_custody_restore(config_.cache_owner_id.value_or(""),
                                       phrase ? std::optional(security::SecureBytes::copy_of(*phrase)) : std::nullopt,
                                       [&into](RestorationOutcome outcome) { into = std::move(outcome); });
  }

  test_support::fake_backend::FakeBackend backend_;
  std::unique_ptr<sealing::AccountModeLatch> latch_;
  ScriptedPrompts* prompts_ = nullptr;
  std::shared_ptr<HoldingVault> custody_vault_ = std::make_shared<HoldingVault>();
  HoldingVault& vault_hold_ = *custody_vault_;
  std::shared_ptr<WindowProtectionHost> host_;
  ScriptedGatePart* gate_ = nullptr;
  ScriptedPairingPart* pairing_ = nullptr;
  std::string words_;
  std::atomic<bool> custody_vault_missing_{false};
  std::atomic<bool> fetch_fails_{false};
  // Holds the key-status fetch, so a reading stays in the air.
  Barrier key_hold_;
  std::mutex crash_mutex_;
  std::optional<std::string> crash_at_;
  int crashes_ = 0;
};

// --- restoring from the words, Settings and blocking kinds ---

TEST_F(WindowCustodyRestoreTest, TheRealWordsRestoreFromSettingsThenTheKeyIsReadAndSyncRuns) {
  MainWindow& window = build_window();
  sign_in(window);
  ASSERT_FALSE(custody_current());
  CustodyRestoreView* view = open_screen();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(window.current_page(), restore().restore_page());
  // The Settings screen blocks nothing and keeps no owner.
  EXPECT_FALSE(restore().restore_page_owned_by(owner()));
  const std::size_t before = syncs();

  submit(*view, words_);
  ASSERT_TRUE(process_until([&] { return !restore().restore_in_flight() && !view->flight(); }));
  EXPECT_TRUE(custody_current());
  EXPECT_FALSE(view->words_field()->isEnabled());
  // The release refreshes the key status and starts one sync on the next turn.
  ASSERT_TRUE(process_until([&] { return syncs() > before && !window.sync().sync_running(); }));
  EXPECT_FALSE(restore().restoration_evidence().has_value());

  // Opened again, the plan sees custody already here.
  std::optional<RestorationOutcome> again;
  dispatch(std::nullopt, again);
  ASSERT_TRUE(process_until([&] { return again.has_value(); }));
  EXPECT_TRUE(again->state() == RestorationState::RESTORED ||
              again->refusal() == std::optional(RestorationRefusal::LOCAL_CUSTODY_PRESENT))
      << *again;
  EXPECT_TRUE(custody_current());
}

TEST_F(WindowCustodyRestoreTest, FiveWrongPhrasesSpendTheBudgetAndTheSixthIsNotSent) {
  MainWindow& window = build_window();
  sign_in(window);
  CustodyRestoreView* view = open_screen();
  ASSERT_NE(view, nullptr);
  // Well-formed words of another secret: they open nothing.
  const std::string wrong = std::string(crypto::default_recovery_codec().encode_words(custody::run(0x90, 16)).text());
  for (int attempt = 1; attempt <= 5; ++attempt) {
    ASSERT_TRUE(view->words_field()->isEnabled()) << attempt;
    submit(*view, wrong);
    ASSERT_TRUE(process_until([&] { return !restore().restore_in_flight() && !view->flight(); })) << attempt;
  }
  // The screen shows the spent budget and sends nothing more, and the
  // right words are refused too.
  EXPECT_EQ(view->status_texts().first, QString::fromUtf8(core::copy_for("restoration.refused.attempts.title")));
  EXPECT_FALSE(view->words_field()->isEnabled());
  submit(*view, words_);
  EXPECT_FALSE(view->flight().has_value());
  EXPECT_FALSE(restore().restore_in_flight());
  std::optional<RestorationOutcome> sixth;
  dispatch(words_, sixth);
  ASSERT_TRUE(process_until([&] { return sixth.has_value(); }));
  EXPECT_EQ(*sixth, RestorationOutcome::refused(RestorationRefusal::ATTEMPTS_EXHAUSTED, 0));
  EXPECT_FALSE(custody_current());

  // A new sign-in starts the budget again.
  window.clear_account_content();
  sign_in(window);
  std::optional<RestorationOutcome> fresh;
  window.key_status_refresh().start_key_status_refresh();
  ASSERT_TRUE(process_until([&] { return !window.key_status_refresh().in_flight(); }));
  dispatch(words_, fresh);
  ASSERT_TRUE(process_until([&] { return fresh.has_value(); }));
  EXPECT_EQ(fresh->state(), RestorationState::RESTORED);
}

TEST_F(WindowCustodyRestoreTest, AVerifiedBlockingRestoreCompletesAndRunsOneBaselineSync) {
  MainWindow& window = build_window();
  sign_in(window);
  ASSERT_TRUE(process_until([&] { return !window.sync().sync_running(); }));
  gate_->blocking = true;
  config_.sync_baseline_pending = true;
  const std::size_t before = syncs();
  CustodyRestoreView* view = open_screen();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(restore().restore_page_owned_by(owner()));
  // Entering again for the same owner shows the same screen.
  host_->open_custody_restore();
  EXPECT_EQ(restore().restore_view(), view);

  const int refreshes = gate_->refreshes;
  view->words_option_button()->click();
  submit(*view, words_);
  // The first answer is verified by a second, open-path look before the
  // owner counts as completed; sync waits meanwhile.
  ASSERT_TRUE(process_until([&] { return restore().restore_verifying() || restore().restore_completed_for(owner()); }));
  ASSERT_TRUE(
      process_until([&] { return restore().restore_completed_for(owner()) && !restore().restore_in_flight(); }));
  EXPECT_FALSE(restore().restore_verifying());
  EXPECT_GT(gate_->refreshes, refreshes);
  ASSERT_TRUE(restore().restoration_evidence().has_value());
  EXPECT_EQ(restore().restoration_evidence()->state, RestorationState::RESTORED);
  EXPECT_TRUE(restore().restoration_evidence()->earned_by_submission);
  EXPECT_TRUE(restore().restore_baseline_pending(owner()));

  // The one baseline pass gets through the reservation; after it is spent
  // a pending baseline holds sync back again.
  ASSERT_TRUE(process_until([&] { return syncs() > before && !window.sync().sync_running(); }));
  config_.sync_baseline_pending = true;
  EXPECT_TRUE(restore().reservation_blocks());
}

TEST_F(WindowCustodyRestoreTest, AFailedBaselineIsRetriedFromTheScreenAndTheRestoreStillCounts) {
  using test_support::fake_backend::Fault;
  using test_support::fake_backend::Times;
  MainWindow& window = build_window();
  sign_in(window);
  ASSERT_TRUE(process_until([&] { return !window.sync().sync_running(); }));
  gate_->blocking = true;
  config_.sync_baseline_pending = true;
  CustodyRestoreView* view = open_screen();
  ASSERT_NE(view, nullptr);
  backend_.fail("GET", "/v1/sync", Fault::problem(500, "internal_error"), Times::kOnce);
  const std::size_t before = syncs();
  view->words_option_button()->click();
  submit(*view, words_);
  ASSERT_TRUE(process_until([&] {
    return restore().restore_completed_for(owner()) && syncs() > before && !window.sync().sync_running() &&
           view->retry_button()->isEnabled();
  }));
  EXPECT_TRUE(restore().restore_baseline_pending(owner()));

  const std::size_t failed = syncs();
  view->retry_button()->click();
  ASSERT_TRUE(process_until([&] { return syncs() > failed && !window.sync().sync_running(); }));
  EXPECT_TRUE(restore().restore_completed_for(owner()));
  EXPECT_TRUE(custody_current());
}

TEST_F(WindowCustodyRestoreTest, AScreenReEnteredDuringASubmissionClaimsNoRestore) {
  MainWindow& window = build_window();
  sign_in(window);
  CustodyRestoreView* first = open_screen();
  ASSERT_NE(first, nullptr);
  vault_hold_.hold();
  submit(*first, words_);
  ASSERT_TRUE(process_until([&] { return vault_hold_.a_read_waits(); }));
  // Settings builds a new screen on every entry; its open joins the
  // submission in the air.
  QPointer<CustodyRestoreView> replaced = first;
  host_->open_custody_restore();
  CustodyRestoreView* second = restore().restore_view();
  ASSERT_NE(second, first);
  ASSERT_TRUE(process_until([&] { return replaced.isNull() && second->flight().has_value(); }));
  const std::size_t before = syncs();
  vault_hold_.release();
  ASSERT_TRUE(process_until([&] { return !restore().restore_in_flight() && !second->flight(); }));
  EXPECT_TRUE(custody_current());
  // The new screen hears that custody is here, not that it restored it.
  EXPECT_TRUE(second->unfinished_restoration());
  EXPECT_FALSE(second->words_field()->isEnabled());
  // The submission restored from Settings: one refresh and one sync follow.
  ASSERT_TRUE(process_until([&] { return syncs() > before && !window.sync().sync_running(); }));
}

TEST_F(WindowCustodyRestoreTest, ThePairingChoiceOpensPairingOnlyFromAScreenAtRest) {
  MainWindow& window = build_window();
  sign_in(window);
  gate_->blocking = true;
  CustodyRestoreView* view = open_screen();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->pairing_button()->isEnabled());
  view->pairing_button()->click();
  EXPECT_EQ(pairing_->new_device_openings, 1);

  // Once the words restored, the screen has an unfinished restoration and
  // pairing is no way out of it.
  view->words_option_button()->click();
  submit(*view, words_);
  ASSERT_TRUE(
      process_until([&] { return restore().restore_completed_for(owner()) && !restore().restore_in_flight(); }));
  EXPECT_TRUE(view->unfinished_restoration());
  view->pairing_button()->click();
  EXPECT_EQ(pairing_->new_device_openings, 1);
  (void)window;
}

TEST_F(WindowCustodyRestoreTest, TheBlockingRetryReadsTheKeyAgainBeforeItPlans) {
  MainWindow& window = build_window();
  sign_in(window);
  gate_->blocking = true;
  fetch_fails_ = true;
  window.key_status_refresh().reader().clear_account();
  host_->open_custody_restore();
  CustodyRestoreView* view = restore().restore_view();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(process_until([&] {
    return !restore().restore_in_flight() && !view->flight() && !window.key_status_refresh().in_flight() &&
           view->retry_button()->isEnabled();
  }));
  EXPECT_FALSE(view->words_field()->isEnabled());

  // The key answers again: the retry waits for a fresh read, then plans.
  fetch_fails_ = false;
  view->words_option_button()->click();
  view->retry_button()->click();
  ASSERT_TRUE(process_until([&] { return view->words_field()->isEnabled() && !restore().restore_in_flight(); }));
  EXPECT_EQ(window.key_status_refresh().reader().key_status().state(), custody::KeyStatusState::KEY);
}

TEST_F(WindowCustodyRestoreTest, TheCompositionItselfRestoresAPlaintextAccountFromSettings) {
  const std::string words = backend_.keys().seed_recovery_words(AccountStore::kSeededId);
  MainWindow& window = build_window(true);
  sign_in(window, AccountStore::kSeededEmail, AccountStore::kSeededPassword);
  ASSERT_TRUE(process_until([&] { return host_->protection_gate_open(); }));
  CustodyRestoreView* view = open_screen();
  ASSERT_NE(view, nullptr);
  submit(*view, words);
  ASSERT_TRUE(process_until([&] { return !restore().restore_in_flight() && !view->flight(); }));
  EXPECT_TRUE(custody_current());
}

// --- a kill during the install ---

struct CrashCase {
  const char* step;
  friend void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.step; }
};

class WindowRestoreCrashTest : public WindowCustodyRestoreTest, public ::testing::WithParamInterface<CrashCase> {};

// The next launch reconciles the install: the key is installed or not,
// never half, and what is not installed can be restored again.
TEST_P(WindowRestoreCrashTest, TheNextLaunchFindsTheKeyInstalledOrNot) {
  {
    MainWindow& window = build_window();
    sign_in(window);
    CustodyRestoreView* view = open_screen();
    ASSERT_NE(view, nullptr);
    {
      std::lock_guard lock(crash_mutex_);
      crash_at_ = GetParam().step;
    }
    submit(*view, words_);
    ASSERT_TRUE(process_until([&] { return !restore().restore_in_flight() && !view->flight(); }));
  }
  {
    std::lock_guard lock(crash_mutex_);
    crash_at_.reset();
    ASSERT_EQ(crashes_, 1);
  }
  window_.reset();
  MainWindow& window = build_window();
  if (!window.authenticated()) sign_in(window);
  ASSERT_TRUE(process_until([&] { return !restore().reconcile_running(); }));
  const std::optional<custody::ReconcileResult> reconciled = restore().reconciliation_of_record();
  ASSERT_TRUE(reconciled.has_value());
  ASSERT_TRUE(std::holds_alternative<custody::Reconciliation>(reconciled->outcome));
  EXPECT_TRUE(std::get<custody::Reconciliation>(reconciled->outcome).ready());

  window.key_status_refresh().start_key_status_refresh();
  ASSERT_TRUE(process_until([&] { return !window.key_status_refresh().in_flight(); }));
  std::optional<RestorationOutcome> opened;
  dispatch(std::nullopt, opened);
  ASSERT_TRUE(process_until([&] { return opened.has_value() && !restore().restore_in_flight(); }));
  const bool installed = custody_current();
  if (installed) {
    EXPECT_TRUE(opened->state() == RestorationState::RESTORED ||
                opened->refusal() == std::optional(RestorationRefusal::LOCAL_CUSTODY_PRESENT))
        << *opened;
  } else {
    ASSERT_EQ(opened->state(), RestorationState::ELIGIBLE_WORDS) << *opened;
    std::optional<RestorationOutcome> restored;
    dispatch(words_, restored);
    ASSERT_TRUE(process_until([&] { return restored.has_value() && !restore().restore_in_flight(); }));
    EXPECT_EQ(restored->state(), RestorationState::RESTORED) << *restored;
    EXPECT_TRUE(custody_current());
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, WindowRestoreCrashTest,
                         ::testing::Values(CrashCase{"promotion.prepared"}, CrashCase{"promotion.journal_temporary"},
                                           CrashCase{"promotion.journal"}, CrashCase{"promotion.marker"},
                                           CrashCase{"promotion.commit"}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) {
                           std::string name = info.param.step;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// --- the restore flight's fences ---

struct FenceCase {
  const char* name;
  // Done while the first (open) flight is held in the air.
  std::function<void(WindowCustodyRestoreTest&, MainWindow&, std::optional<RestorationOutcome>&)> meanwhile;
  // What the first and the second caller hear.
  std::optional<RestorationOutcome> first;
  std::optional<RestorationOutcome> second;
  friend void PrintTo(const FenceCase& c, std::ostream* out) { *out << c.name; }
};

class WindowRestoreFenceTest : public WindowCustodyRestoreTest, public ::testing::WithParamInterface<FenceCase> {
 public:
  using WindowCustodyRestoreTest::dispatch;
};

TEST_P(WindowRestoreFenceTest, EachCallerHearsTheFlightOrTheRefusal) {
  MainWindow& window = build_window();
  sign_in(window);
  window.key_status_refresh().start_key_status_refresh();
  ASSERT_TRUE(process_until([&] { return !window.key_status_refresh().in_flight(); }));
  vault_hold_.hold();
  std::optional<RestorationOutcome> first;
  dispatch(std::nullopt, first);
  ASSERT_TRUE(restore().restore_in_flight());
  ASSERT_TRUE(process_until([&] { return vault_hold_.a_read_waits(); }));
  std::optional<RestorationOutcome> second;
  GetParam().meanwhile(*this, window, second);
  vault_hold_.release();
  ASSERT_TRUE(process_until([&] { return first.has_value() && !restore().restore_in_flight(); }));
  EXPECT_EQ(first, GetParam().first);
  EXPECT_EQ(second, GetParam().second);
  // Nothing that moved on was restored or completed.
  EXPECT_FALSE(restore().restore_verifying());
  EXPECT_FALSE(restore().restore_completed_for(owner()));
}

INSTANTIATE_TEST_SUITE_P(
    Flights, WindowRestoreFenceTest,
    ::testing::Values(
        FenceCase{"SameOpenPathSharesTheFlight",
                  [](WindowCustodyRestoreTest& t, MainWindow&, std::optional<RestorationOutcome>& second) {
                    static_cast<WindowRestoreFenceTest&>(t).dispatch(std::nullopt, second);
                    EXPECT_FALSE(second.has_value());
                  },
                  RestorationOutcome::eligible_words(5), RestorationOutcome::eligible_words(5)},
        FenceCase{"SubmitDuringOpenIsRefusedAtOnce",
                  [](WindowCustodyRestoreTest& t, MainWindow&, std::optional<RestorationOutcome>& second) {
                    static_cast<WindowRestoreFenceTest&>(t).dispatch(std::string("any words"), second);
                    EXPECT_EQ(second, restore_dispatch_refusal());
                  },
                  RestorationOutcome::eligible_words(5), restore_dispatch_refusal()},
        FenceCase{"SignOutDropsTheResult",
                  [](WindowCustodyRestoreTest&, MainWindow& window, std::optional<RestorationOutcome>&) {
                    window.clear_account_content();
                  },
                  restore_dispatch_refusal(), std::nullopt}));

TEST_F(WindowCustodyRestoreTest, AFailedLaunchReconciliationRefusesWithoutAWorker) {
  // The custody vault cannot be opened at this launch's reconciliation.
  custody_vault_missing_ = true;
  MainWindow& window = build_window();
  sign_in(window);
  ASSERT_TRUE(process_until(
      [&] { return !restore().reconcile_running() && restore().reconciliation_of_record().has_value(); }));
  const std::optional<custody::ReconcileResult> reconciled = restore().reconciliation_of_record();
  ASSERT_TRUE(reconciled.has_value());
  EXPECT_TRUE(std::holds_alternative<custody::CustodyFailure>(reconciled->outcome));
  std::optional<RestorationOutcome> answer;
  dispatch(std::nullopt, answer);
  EXPECT_EQ(answer, restore_dispatch_refusal());
  EXPECT_FALSE(restore().restore_in_flight());

  // The boundary drops the failed result; the next reconciliation stands.
  custody_vault_missing_ = false;
  window.clear_account_content();
  EXPECT_FALSE(restore().reconciliation_of_record().has_value());
  host_->start_custody_reconcile();
  // The new flight may still be queued behind the one the boundary let go.
  ASSERT_TRUE(process_until(
      [&] { return !restore().reconcile_running() && restore().reconciliation_of_record().has_value(); }));
  EXPECT_TRUE(std::holds_alternative<custody::Reconciliation>(restore().reconciliation_of_record()->outcome));
}

TEST_F(WindowCustodyRestoreTest, TheAcceptedQuitDrainsTheCustodyVaultTheReconciliationOpened) {
  MainWindow& window = build_window();
  sign_in(window);
  ASSERT_TRUE(window.custody_lifecycle()->vault_handle() != nullptr);
  EXPECT_FALSE(vault_hold_.drained);
  window.quit_controller().begin_accepted_quit();
  ASSERT_TRUE(process_until([&] { return vault_hold_.drained.load(); }));
}

TEST_F(WindowCustodyRestoreTest, ReconciliationFollowsTheAccountOfRecord) {
  MainWindow& window = build_window();
  // Signed out: the launch reconciles no account and keeps nothing.
  ASSERT_TRUE(process_until([&] { return !restore().reconcile_running(); }));
  EXPECT_FALSE(restore().reconciliation_of_record().has_value());
  sign_in(window);
  const std::optional<custody::ReconcileResult> reconciled = restore().reconciliation_of_record();
  ASSERT_TRUE(reconciled.has_value());
  EXPECT_EQ(reconciled->account_id, AccountStore::kZeroAccessId);
  EXPECT_TRUE(std::holds_alternative<custody::Reconciliation>(reconciled->outcome));
  // Unreadable once the account of record changes, before any delivery.
  config_.cache_owner_id = AccountStore::kSeededId;
  EXPECT_FALSE(restore().reconciliation_of_record().has_value());
  config_.cache_owner_id = AccountStore::kZeroAccessId;
  window.clear_account_content();
  EXPECT_FALSE(restore().reconciliation_of_record().has_value());
}

TEST_F(WindowCustodyRestoreTest, AReadyReconciliationResumesThePairingComposedBeforeIt) {
  MainWindow& window = build_window();
  ASSERT_TRUE(process_until([&] { return !restore().reconcile_running(); }));
  pairing_->composes = true;
  const int before = pairing_->compositions;
  sign_in(window);
  EXPECT_GT(pairing_->compositions, before);
  ASSERT_TRUE(process_until([&] { return !pairing_->resumed_accounts().empty(); }));
  EXPECT_EQ(pairing_->resumed_accounts(), std::vector<std::string>{AccountStore::kZeroAccessId});
  // The boundary takes the hook with it: nothing resumes into the next
  // account's reconciliation until pairing is composed for it.
  window.clear_account_content();
  EXPECT_FALSE(window.custody_lifecycle()->pairing_resume());
}

TEST_F(WindowCustodyRestoreTest, TheBoundaryScrubTearsTheScreenDown) {
  MainWindow& window = build_window();
  sign_in(window);
  gate_->blocking = true;
  CustodyRestoreView* view = open_screen();
  ASSERT_NE(view, nullptr);
  QPointer<CustodyRestoreView> watched = view;
  window.clear_account_content();
  EXPECT_EQ(restore().restore_view(), nullptr);
  EXPECT_FALSE(restore().restore_page_owned_by(owner()));
  ASSERT_TRUE(process_until([&] { return watched.isNull(); }));
  // A dispatch for an account that is not the account of record is refused
  // at once.
  std::optional<RestorationOutcome> answer;
  restore().dispatch_custody_restore(AccountStore::kSeededId, std::nullopt,
                                     [&answer](RestorationOutcome outcome) { answer = std::move(outcome); });
  EXPECT_EQ(answer, restore_dispatch_refusal());
  EXPECT_FALSE(restore().restore_in_flight());
}


// --- the reading the plan stands on ---

struct OpenReadingCase {
  const char* name;
  bool blocking;
  // A key-status read is in the air, held, when the screen comes up.
  bool reading_in_air;
  friend void PrintTo(const OpenReadingCase& c, std::ostream* out) { *out << c.name; }
};

class WindowRestoreOpenReadingTest : public WindowCustodyRestoreTest,
                                     public ::testing::WithParamInterface<OpenReadingCase> {};

// No key reading is taken first: the screen's open waits for the window's
// own read and plans on what it found, never on no reading.
TEST_P(WindowRestoreOpenReadingTest, TheOpenPlansOnTheReadingThatLands) {
  MainWindow& window = build_window();
  sign_in(window);
  // The sign-in's own sync and read are over: nothing but the screen moves.
  ASSERT_TRUE(process_until([&] { return !window.sync().sync_running() && !window.key_status_refresh().in_flight(); }));
  gate_->blocking = GetParam().blocking;
  window.key_status_refresh().reader().clear_account();
  if (GetParam().reading_in_air) {
    key_hold_.hold();
    window.key_status_refresh().start_key_status_refresh();
    ASSERT_TRUE(process_until([&] { return key_hold_.one_waits(); }));
  }
  host_->open_custody_restore();
  CustodyRestoreView* view = restore().restore_view();
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(window.current_page(), restore().restore_page());
  if (GetParam().reading_in_air) {
    ASSERT_TRUE(view->flight().has_value());
    QCoreApplication::processEvents();
    // Nothing plans while the reading is still on its way.
    EXPECT_FALSE(restore().restore_in_flight());
    key_hold_.release();
  }
  ASSERT_TRUE(process_until([&] { return !view->flight() && !restore().restore_in_flight(); }));
  EXPECT_TRUE(view->words_field()->isEnabled());
  EXPECT_EQ(window.key_status_refresh().reader().key_status().state(), custody::KeyStatusState::KEY);
  // The plan spent nothing: the real words still restore.
  std::optional<RestorationOutcome> restored;
  dispatch(words_, restored);
  ASSERT_TRUE(process_until([&] { return restored.has_value() && !restore().restore_in_flight(); }));
  EXPECT_EQ(restored->state(), RestorationState::RESTORED) << *restored;
}

INSTANTIATE_TEST_SUITE_P(Readings, WindowRestoreOpenReadingTest,
                         ::testing::Values(OpenReadingCase{"SettingsWithNoReading", false, false},
                                           OpenReadingCase{"SettingsWithAReadingInTheAir", false, true},
                                           OpenReadingCase{"BlockingWithNoReading", true, false},
                                           OpenReadingCase{"BlockingWithAReadingInTheAir", true, true}),
                         [](const ::testing::TestParamInfo<OpenReadingCase>& info) { return info.param.name; });

TEST_F(WindowCustodyRestoreTest, WordsTypedAfterTheReadingWentAwayWaitForAFreshOne) {
  MainWindow& window = build_window();
  sign_in(window);
  CustodyRestoreView* view = open_screen();
  ASSERT_NE(view, nullptr);
  // The reading the screen opened on is gone (a stale one is dropped the
  // same way) by the time the words are sent.
  window.key_status_refresh().reader().clear_account();
  key_hold_.hold();
  submit(*view, words_);
  ASSERT_TRUE(process_until([&] { return key_hold_.one_waits(); }));
  EXPECT_FALSE(restore().restore_in_flight());
  key_hold_.release();
  ASSERT_TRUE(process_until([&] { return !view->flight() && !restore().restore_in_flight(); }));
  EXPECT_TRUE(custody_current());
  EXPECT_EQ(window.key_status_refresh().reader().key_status().state(), custody::KeyStatusState::KEY);
}

// --- the pairing recommendation ---

struct RecommendationCase {
  const char* name;
  bool busy;
  bool recommended;
  friend void PrintTo(const RecommendationCase& c, std::ostream* out) { *out << c.name; }
};

class WindowRestoreRecommendationTest : public WindowCustodyRestoreTest,
                                        public ::testing::WithParamInterface<RecommendationCase> {
 protected:
  static bool recommends(CustodyRestoreView& view) {
    const QString recommended = QString::fromUtf8(core::copy_for("restore.chooser.recommended"));
    return view.rendered_texts().contains(recommended) &&
           view.pairing_button()->accessibleDescription().contains(recommended);
  }
};

TEST_P(WindowRestoreRecommendationTest, PairingIsRecommendedOnlyWhenReadinessFindsItIdle) {
  MainWindow& window = build_window();
  sign_in(window);
  gate_->blocking = true;
  pairing_->busy = GetParam().busy;
  CustodyRestoreView* view = open_screen();
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->page(), CustodyRestoreView::Page::CHOOSER);
  // Asked when the chooser showed; the answer re-orders the options.
  ASSERT_TRUE(process_until([&] { return pairing_->readiness_requests >= 1; }));
  const int asked = pairing_->readiness_requests;
  if (GetParam().recommended) {
    ASSERT_TRUE(process_until([&] { return recommends(*view); }));
  } else {
    QCoreApplication::processEvents();
    EXPECT_FALSE(recommends(*view));
  }

  // Leaving the chooser forgets the answer; showing it again asks again.
  view->words_option_button()->click();
  EXPECT_FALSE(recommends(*view));
  view->choose_again_button()->click();
  ASSERT_EQ(view->page(), CustodyRestoreView::Page::CHOOSER);
  EXPECT_FALSE(recommends(*view));
  ASSERT_TRUE(process_until([&] { return pairing_->readiness_requests > asked; }));
  if (GetParam().recommended) {
    ASSERT_TRUE(process_until([&] { return recommends(*view); }));
  }

  // Not once the gate no longer asks for a restore from words.
  gate_->blocking = false;
  view->refresh_chooser();
  EXPECT_FALSE(recommends(*view));
  (void)window;
}

INSTANTIATE_TEST_SUITE_P(Answers, WindowRestoreRecommendationTest,
                         ::testing::Values(RecommendationCase{"Idle", false, true},
                                           RecommendationCase{"Busy", true, false}),
                         [](const ::testing::TestParamInfo<RecommendationCase>& info) { return info.param.name; });

TEST_F(WindowCustodyRestoreTest, AReadinessAnswerForAnOwnerThatWentIsNotHeard) {
  MainWindow& window = build_window();
  sign_in(window);
  gate_->blocking = true;
  pairing_->answers = false;
  CustodyRestoreView* view = open_screen();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(process_until([&] { return static_cast<bool>(pairing_->held_answer); }));
  const auto stale = pairing_->held_answer;
  QPointer<CustodyRestoreView> watched = view;
  window.clear_account_content();
  ASSERT_TRUE(process_until([&] { return watched.isNull(); }));
  sign_in(window);
  CustodyRestoreView* next = open_screen();
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(process_until([&] { return next->page() == CustodyRestoreView::Page::CHOOSER; }));
  // The old owner's answer lands on the new owner's chooser: unheard.
  stale({elvarin::pairing::PairingEligibility::ELIGIBLE, false});
  QCoreApplication::processEvents();
  EXPECT_FALSE(next->rendered_texts().contains(QString::fromUtf8(core::copy_for("restore.chooser.recommended"))));
  // The Settings screen has no chooser and asks nothing.
  const int asked = pairing_->readiness_requests;
  gate_->blocking = false;
  ASSERT_NE(open_screen(), nullptr);
  QCoreApplication::processEvents();
  EXPECT_EQ(pairing_->readiness_requests, asked);
}

// --- account boundaries and the quit while custody work runs ---

TEST_F(WindowCustodyRestoreTest, AnAccountSwitchDuringASubmissionLeavesTheNewAccountNothing) {
  MainWindow& window = build_window();
  sign_in(window);
  CustodyRestoreView* view = open_screen();
  ASSERT_NE(view, nullptr);
  QPointer<CustodyRestoreView> watched = view;
  vault_hold_.hold_first();
  submit(*view, words_);
  ASSERT_TRUE(process_until([&] { return vault_hold_.a_read_waits(); }));
  ASSERT_TRUE(restore().restore_in_flight());

  // The other account signs in; its reconciliation may wait for the custody
  // lock the held restore keeps, so the hold ends before it is waited for.
  prompts_->dialog_script = [](SignInDialog& dialog) {
    dialog.email_field->setText(QString::fromUtf8(AccountStore::kSeededEmail));
    dialog.password_field->setText(QString::fromUtf8(AccountStore::kSeededPassword));
    dialog.sign_in_button->click();
  };
  ASSERT_TRUE(window.show_login_dialog());
  ASSERT_EQ(config_.cache_owner_id, std::optional<std::string>(AccountStore::kSeededId));
  vault_hold_.release();
  ASSERT_TRUE(process_until(
      [&] { return !restore().restore_in_flight() && !restore().reconcile_running() && watched.isNull(); }))
      << restore().restore_in_flight() << restore().reconcile_running() << watched.isNull() << vault_hold_.a_read_waits();
  // The new account sees nothing of the old restore: no screen, no
  // evidence, no follow-up.
  EXPECT_EQ(restore().restore_view(), nullptr);
  EXPECT_FALSE(restore().restoration_evidence().has_value());
  EXPECT_FALSE(restore().restore_verifying());
  EXPECT_FALSE(restore().restore_completed_for(owner()));
  EXPECT_FALSE(restore().restoring_request(restore().restore_page()));

  // Nor was the old account's key installed behind the switch.
  sign_in(window);
  ASSERT_EQ(config_.cache_owner_id, std::optional<std::string>(AccountStore::kZeroAccessId));
  EXPECT_FALSE(custody_current());
  CustodyRestoreView* again = open_screen();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->words_field()->isEnabled());
}

TEST_F(WindowCustodyRestoreTest, AQuitDuringReconciliationDrainsWithoutWaitingForIt) {
  MainWindow& window = build_window();
  sign_in(window);
  ASSERT_TRUE(process_until([&] { return !window.sync().sync_running() && !window.key_status_refresh().in_flight(); }));
  // The boundary forgets this launch's reconciliation; the next one does
  // its vault work again, and is held at its first custody read.
  window.clear_account_content();
  vault_hold_.hold_first();
  host_->start_custody_reconcile();
  ASSERT_TRUE(process_until([&] { return vault_hold_.a_read_waits(); }));
  ASSERT_TRUE(restore().reconcile_running());

  window.quit_controller().begin_accepted_quit();
  // The drain closes the vault handle without the custody lock the held
  // reconciliation keeps.
  ASSERT_TRUE(process_until([&] { return vault_hold_.drained.load(); }));
  EXPECT_TRUE(restore().reconcile_running());
  // The window's end waits for the held flight once it is let go. No
  // events run past this point: the finished quit would end the test's
  // own event loops.
  vault_hold_.release();
}

}  // namespace
}  // namespace elvarin::ui
