// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The restore screen's edges through the real window: the key reading its
// plan stands on, the pairing recommendation, an account switch during a
// restore and a quit during reconciliation.
#include <QCoreApplication>
#include <QPointer>
#include <ostream>
#include <string>
#include <vector>

#include "ui/window/protection/backup_ack_erasure.h"
#include "ui/window/protection/custody_status_part.h"
#include "window_custody_restore_fixture.h"

namespace elvarin::ui {
namespace {

using namespace restore_test;
using custody::RestorationOutcome;
using custody::RestorationState;
using test_support::fake_backend::AccountStore;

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

// The whole composition: the protection gate sends the zero-access
// account to its blocking restore screen, and the window's own pairing
// answers readiness for it.
TEST_F(WindowCustodyRestoreTest, TheCompositionRecommendsPairingOnTheBlockingScreen) {
  backend_.keys().with([](auto& data) { data.accounts[AccountStore::kZeroAccessId].sealing.content_mode = "sealed"; });
  MainWindow& window = build_window(true);
  sign_in(window);
  ASSERT_TRUE(process_until([&] { return host_->parts().gate.restore_gate_for(owner()); }));
  ASSERT_TRUE(process_until([&] { return !window.sync().sync_running() && !window.key_status_refresh().in_flight(); }));
  host_->open_custody_restore();
  CustodyRestoreView* view = restore().restore_view();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(restore().restore_page_owned_by(owner()));
  ASSERT_EQ(view->page(), CustodyRestoreView::Page::CHOOSER);
  const QString recommended = QString::fromUtf8(core::copy_for("restore.chooser.recommended"));
  ASSERT_TRUE(process_until([&] { return view->rendered_texts().contains(recommended); }));
  // Leaving for the words takes the recommendation away with the chooser.
  view->words_option_button()->click();
  EXPECT_FALSE(view->pairing_button()->accessibleDescription().contains(recommended));
}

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
  ASSERT_TRUE(process_until([&] {
    return !restore().restore_in_flight() && !restore().reconcile_running() && watched.isNull();
  })) << restore().restore_in_flight()
      << restore().reconcile_running() << watched.isNull() << vault_hold_.a_read_waits();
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
  const std::string account = window.config().cache_owner_id.value_or("");
  window.clear_account_content();
  // The boundary's backup-acknowledgement erasure takes the custody lock the
  // held read will keep: it ends first, or the quit's join of it would wait
  // for a read this test lets go only after the quit.
  auto& status = dynamic_cast<CustodyStatusPage&>(host_->parts().status);
  ASSERT_TRUE(process_until([&] {
    const BackupAckErasure::Job* job = status.backup_ack_erasure().job(account);
    return job == nullptr || job->done.load();
  }));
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
