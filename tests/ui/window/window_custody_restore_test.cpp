// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Restoring custody through the real window over the fake backend: the
// zero-access account's real recovery words restore it, wrong ones spend
// the budget, a verified blocking restore runs one baseline sync, and the
// restore flight's fences drop what an account boundary overtook.
#include <QPushButton>
#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <variant>

#include "window_custody_restore_fixture.h"

namespace elvarin::ui {
namespace {

using namespace restore_test;
using custody::RestorationOutcome;
using custody::RestorationRefusal;
using custody::RestorationState;
using test_support::fake_backend::AccountStore;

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
  CustodyRestoreView* view = restore_while_the_first_baseline_fails(
      [](CustodyRestoreView& shown) { return shown.retry_button()->isEnabled(); });
  ASSERT_NE(view, nullptr);
  MainWindow& window = *window_;
  EXPECT_TRUE(restore().restore_baseline_pending(owner()));

  const std::size_t failed = syncs();
  view->retry_button()->click();
  ASSERT_TRUE(process_until([&] { return syncs() > failed && !window.sync().sync_running(); }));
  EXPECT_TRUE(restore().restore_completed_for(owner()));
  EXPECT_TRUE(custody_current());
}

// The failed baseline after a verified restore is owed without the
// person: it stays reserved, so a pass that follows at once (as the sync's
// own retry of a pass that met the content-mode read does) is the baseline
// again; with none, it is tried again after a pause. The restore still
// counts, and once the pass is through the screen moves on.
struct BaselineRetryCase {
  const char* name;
  bool pass_follows_at_once;
  friend void PrintTo(const BaselineRetryCase& c, std::ostream* out) { *out << c.name; }
};

class WindowRestoreBaselineRetryTest : public WindowCustodyRestoreTest,
                                       public ::testing::WithParamInterface<BaselineRetryCase> {};

TEST_P(WindowRestoreBaselineRetryTest, AFailedBaselineIsTriedAgainWithoutThePersonAndTheScreenMovesOn) {
  CustodyRestoreView* view = restore_while_the_first_baseline_fails(
      [](CustodyRestoreView& shown) { return shown.retry_button()->isEnabled(); }, true);
  ASSERT_NE(view, nullptr);
  MainWindow& window = *window_;
  EXPECT_TRUE(restore().restore_baseline_pending(owner()));
  EXPECT_TRUE(restore().baseline_retry_scheduled());
  if (GetParam().pass_follows_at_once) {
    window.start_sync(false);
    EXPECT_TRUE(window.sync().sync_running());
  }

  ASSERT_TRUE(process_until([&] { return !config_.sync_baseline_pending && !window.sync().sync_running(); }));
  EXPECT_TRUE(restore().restore_completed_for(owner()));
  EXPECT_TRUE(custody_current());
  ASSERT_TRUE(process_until([&] { return window.current_page() != restore().restore_page(); }));
  EXPECT_EQ(window.current_page(), MainWindow::kPageRecord);
  // The pause that was set finds nothing owed.
  ASSERT_TRUE(process_until([&] { return !restore().baseline_retry_scheduled(); }));
}

INSTANTIATE_TEST_SUITE_P(Follows, WindowRestoreBaselineRetryTest,
                         ::testing::Values(BaselineRetryCase{"APassAtOnce", true},
                                           BaselineRetryCase{"NothingUntilThePause", false}),
                         [](const ::testing::TestParamInfo<BaselineRetryCase>& info) { return info.param.name; });

// A boundary while the retry waits drops it: no pass follows for the owner
// that went.
struct BaselineRetryBoundaryCase {
  const char* name;
  std::function<void(MainWindow&)> cross;
  friend void PrintTo(const BaselineRetryBoundaryCase& c, std::ostream* out) { *out << c.name; }
};

class WindowRestoreBaselineRetryBoundaryTest : public WindowCustodyRestoreTest,
                                               public ::testing::WithParamInterface<BaselineRetryBoundaryCase> {};

TEST_P(WindowRestoreBaselineRetryBoundaryTest, ABoundaryDuringThePauseDropsTheRetry) {
  CustodyRestoreView* view = restore_while_the_first_baseline_fails(
      [this](CustodyRestoreView&) { return restore().baseline_retry_scheduled(); });
  ASSERT_NE(view, nullptr);
  MainWindow& window = *window_;

  const std::size_t failed = syncs();
  GetParam().cross(window);
  // Well past the first pause.
  QTest::qWait(static_cast<int>(2 * CustodyRestore::kBaselineRetryFirst.count()));
  EXPECT_EQ(syncs(), failed);
  EXPECT_FALSE(restore().baseline_retry_scheduled());
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, WindowRestoreBaselineRetryBoundaryTest,
    ::testing::Values(BaselineRetryBoundaryCase{"AccountContentCleared",
                                                [](MainWindow& window) { window.clear_account_content(); }},
                      BaselineRetryBoundaryCase{"ProtectionGenerationMoved",
                                                [](MainWindow& window) { window.raise_protection_generation(); }}),
    [](const ::testing::TestParamInfo<BaselineRetryBoundaryCase>& info) { return info.param.name; });

// A failed baseline pass repaints the Access page's condition while the
// blocking restore screen is up: the screen stays in front, so the person
// can still restore or pair, unless a hard block (a cleanup that did not
// finish) holds content.
struct BaselineHoldCase {
  const char* name;
  bool cleanup_pending;
  bool screen_stays;
  friend void PrintTo(const BaselineHoldCase& c, std::ostream* out) { *out << c.name; }
};

class WindowRestoreBaselineHoldTest : public WindowCustodyRestoreTest,
                                      public ::testing::WithParamInterface<BaselineHoldCase> {};

TEST_P(WindowRestoreBaselineHoldTest, AFailedBaselineLeavesTheScreenInFrontUnlessAHardBlockHolds) {
  MainWindow& window = build_window();
  sign_in(window);
  ASSERT_TRUE(process_until([&] { return !window.sync().sync_running(); }));
  gate_->blocking = true;
  CustodyRestoreView* view = open_screen();
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(window.current_page(), restore().restore_page());

  // As a failed pass leaves them.
  config_.sync_baseline_pending = true;
  config_.cache_cleanup_pending = GetParam().cleanup_pending;
  window.set_cache_boundary_pending(true);
  window.refresh_access_gate(true);
  EXPECT_TRUE(window.content_blocked());
  EXPECT_EQ(window.current_page(), GetParam().screen_stays ? restore().restore_page() : MainWindow::kPageAccess);
  EXPECT_EQ(restore().restore_view(), view);
}

INSTANTIATE_TEST_SUITE_P(Holds, WindowRestoreBaselineHoldTest,
                         ::testing::Values(BaselineHoldCase{"BaselineOnly", false, true},
                                           BaselineHoldCase{"CleanupPending", true, false}),
                         [](const ::testing::TestParamInfo<BaselineHoldCase>& info) { return info.param.name; });

// Behind a pending baseline the finished screen waits for that pass, then
// moves on by itself.
TEST_F(WindowCustodyRestoreTest, TheFinishedScreenMovesOnOnceItsBaselineIsDone) {
  MainWindow& window = build_window();
  sign_in(window);
  ASSERT_TRUE(process_until([&] { return !window.sync().sync_running(); }));
  gate_->blocking = true;
  config_.sync_baseline_pending = true;
  window.set_cache_boundary_pending(true);
  CustodyRestoreView* view = open_screen();
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(window.current_page(), restore().restore_page());

  const std::size_t before = syncs();
  view->words_option_button()->click();
  submit(*view, words_);
  ASSERT_TRUE(process_until([&] {
    return restore().restore_completed_for(owner()) && syncs() > before && !window.sync().sync_running() &&
           !config_.sync_baseline_pending;
  }));
  ASSERT_TRUE(process_until([&] { return window.current_page() != restore().restore_page(); }));
  EXPECT_EQ(window.current_page(), MainWindow::kPageRecord);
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
  // Not offered protection, so the gate opens and Settings is reachable.
  backend_.keys().with([](auto& data) { data.accounts[AccountStore::kSeededId].sealing.sealing_enabled = false; });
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
  // The sign-in's sync pass ends first: one failing after the boundary finds
  // no session, scrubs again and so drops the reconciliation that follows.
  ASSERT_TRUE(process_until([&] { return !window.sync().sync_running(); }));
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

}  // namespace
}  // namespace elvarin::ui
