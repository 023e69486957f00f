// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A zero-access account on a second device, through the real windows over
// the fake backend: the first device is protected, records and leaves one
// meeting that the service holds only sealed; the second, with a data
// folder, keyring and custody of its own, is held until it has the
// account's key (from the words, or by pairing with the first device's
// custody), then its baseline sync brings the meeting and it opens.
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sealed_processing_fixture.h"
#include "support/fake_backend/sealed_content_routes.h"
#include "ui/history/history_rows.h"
#include "ui/history/history_view.h"
#include "ui/meeting/meeting_page.h"
#include "ui/meeting/transcript_view.h"
#include "ui/pairing/pairing_view.h"
#include "ui/protection/custody_restore_view.h"
#include "ui/protection/secure_word_field.h"
#include "ui/window/protection/custody_restore_part.h"
#include "ui/window/protection/pairing_part.h"
#include "window_pairing_fixture.h"

namespace elvarin::ui {
namespace {

using namespace sealed_testing;
using window_pairing_testing::Approver;

class WindowSecondDeviceTest : public WindowComposedSealedGateTest {
 protected:
  // The service keeps a session per device: the second's sign-in leaves
  // the first's working.
  WindowSecondDeviceTest() { backend_.accounts().keep_other_sessions(); }
  ~WindowSecondDeviceTest() override {
    approver_.reset();
    if (window_) window_->hide();
    window_.reset();
  }

  // The first device: protected through the composed gate, it records and
  // processes one meeting, which the service keeps as envelopes only; then
  // it quits, and the next window is the second device.
  void first_device_leaves_a_sealed_meeting() {
    MainWindow& window = build_window(gate_options());
    window.show();
    wire_live_captions(window);
    protect_through_composed_gate(window, &words_);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(words_.empty());
    window.show_page(MainWindow::kPageRecord);
    ASSERT_TRUE(record_and_process(window)) << window.record_page()->status_label()->text().toStdString();
    const std::vector<core::Meeting> saved = store().list();
    ASSERT_EQ(saved.size(), 1u);
    meeting_id_ = saved.front().id;
    auto& sealed = test_support::fake_backend::sealed_content(backend_.state());
    for (const char* obj : {"transcript", "title"}) {
      ASSERT_TRUE(sealed.sealed_object(AccountStore::kZeroAccessId, meeting_id_, obj).has_value()) << obj;
    }
    first_session_ = std::make_shared<api::ElvarinClient>(window.session_client()->clone_for_thread());
    first_custody_vault_ = custody_vault_;
    first_checkpoints_ = device_root_ / "checkpoints";

    start_another_device("second");
    // The second device has never seen the account sealed.
    sealing::get_account_mode_latch().clear_account(AccountStore::kZeroAccessId,
                                                    sealing::ClearReason::ACCOUNT_DELETION);
  }

  // The second device signs in and is held on the restore screen, with
  // nothing of the account's meetings shown.
  CustodyRestoreView* second_device_is_held(MainWindow& window) {
    sign_in(window, AccountStore::kZeroAccessEmail, AccountStore::kZeroAccessPassword);
    CustodyRestoreView* view = nullptr;
    EXPECT_TRUE(pump_until([&] {
      view = restore().restore_view();
      return view != nullptr && window.current_page() == restore().restore_page() && !restore().restore_in_flight() &&
             !window.sync().sync_running();
    })) << "the second device was not held on the restore screen (page "
        << window.current_page() << ")";
    EXPECT_FALSE(host_->protection_gate_open());
    EXPECT_TRUE(no_meeting_shown(window));
    return view;
  }

  bool no_meeting_shown(MainWindow& window) {
    const bool history_empty = window.history_view() == nullptr || window.history_view()->meetings().empty();
    const bool page_empty = window.meeting_page() == nullptr || window.meeting_page()->current_meeting() == nullptr;
    bool readable = false;
    for (const core::Meeting& meeting : store().list()) {
      readable = readable || !meeting.title.empty() || !meeting.transcript.segments.empty();
    }
    return history_empty && page_empty && !readable;
  }

  // History lists the first device's meeting under its title, and opening
  // it shows the title and the transcript, read from the sealed copies.
  void opens_the_meeting(MainWindow& window) {
    ASSERT_TRUE(pump_until([&] { return host_->protection_gate_open() && settled(window); }))
        << "held: page " << window.current_page() << ", restore completed " << restore().restore_completed_for(owner())
        << ", baseline pending " << config_.sync_baseline_pending << ", sync running " << window.sync().sync_running()
        << ", last failure "
        << (window.sync().last_sync_failure() ? static_cast<int>(window.sync().last_sync_failure()->category) : -1);
    window.show_page(MainWindow::kPageHistory);
    ASSERT_EQ(window.current_page(), MainWindow::kPageHistory);
    history::HistoryView* history = window.history_view();
    ASSERT_NE(history, nullptr);
    ASSERT_TRUE(pump_until([&] { return !history->history_load_in_flight() && history->history_card_count() == 1; }))
        << history->history_card_count() << " cards";
    history::MeetingCard* card = history->meeting_cards().front();
    EXPECT_EQ(card->meeting_id().toStdString(), meeting_id_);
    EXPECT_EQ(card->title_label()->text().toStdString(), "Greetings");

    QListWidget& list = *history->list();
    QListWidgetItem* item = nullptr;
    for (int row = 0; row < list.count(); ++row) {
      if (list.itemWidget(list.item(row)) == card) item = list.item(row);
    }
    ASSERT_NE(item, nullptr);
    Q_EMIT list.itemActivated(item);
    meeting::MeetingPage& shown = *window.meeting_page();
    ASSERT_TRUE(pump_until([&] {
      return window.current_page() == MainWindow::kPageMeeting && shown.current_meeting() != nullptr &&
             !shown.transcript_view()->turns().empty();
    }));
    EXPECT_EQ(shown.current_meeting()->id, meeting_id_);
    EXPECT_EQ(shown.title_edit()->text().toStdString(), "Greetings");
    EXPECT_EQ(shown.transcript_view()->turns().front().text, "Hello everyone.");
  }

  CustodyRestore& restore() { return static_cast<CustodyRestore&>(host_->parts().restore); }
  WindowPairingPart& pairing() { return dynamic_cast<WindowPairingPart&>(host_->parts().pairing); }
  ProtectionOwner owner() const { return {config_.cache_owner_id.value_or(""), window_->protection_generation()}; }

  // The event loop and the approving device's paced steps; bounded.
  bool run_until(const std::function<bool()>& done, int rounds = 1500) {
    for (int round = 0; round < rounds && !done(); ++round) {
      QTest::qWait(20);
      if (approver_) approver_->step();
    }
    return done();
  }

  std::string words_;
  std::string meeting_id_;
  std::shared_ptr<api::ElvarinClient> first_session_;
  std::shared_ptr<test_support::FaultVault> first_custody_vault_;
  std::filesystem::path first_checkpoints_;
  std::unique_ptr<Approver> approver_;
};

TEST_F(WindowSecondDeviceTest, RestoredFromTheWordsItOpensTheMeetingsTheFirstDeviceSealed) {
  first_device_leaves_a_sealed_meeting();
  ASSERT_FALSE(HasFatalFailure());
  MainWindow& window = build_window(gate_options());
  window.show();
  CustodyRestoreView* view = second_device_is_held(window);
  ASSERT_NE(view, nullptr);

  view->words_option_button()->click();
  ASSERT_TRUE(pump_until([&] { return view->words_field()->isEnabled(); }));
  view->words_field()->set_phrase(security::SecureBytes::copy_of(words_));
  view->submit_button()->click();
  ASSERT_TRUE(pump_until([&] { return restore().restore_completed_for(owner()) && !restore().restore_in_flight(); }));
  EXPECT_TRUE(window.restoration_host().local_custody_current());
  opens_the_meeting(window);
}

// Pairing gives this device the account's registered key without its
// recovery words; holding the current key is what the gate asks of a
// sealed account, so the device opens once its baseline ran.
TEST_F(WindowSecondDeviceTest, PairedWithTheFirstDeviceItOpensTheMeetingsTheFirstDeviceSealed) {
  first_device_leaves_a_sealed_meeting();
  ASSERT_FALSE(HasFatalFailure());
  MainWindow& window = build_window(gate_options());
  window.show();
  CustodyRestoreView* held = second_device_is_held(window);
  ASSERT_NE(held, nullptr);

  // The first device approves, from its own custody and session.
  custody::CustodyStore::Options options;
  options.active_account = [] { return std::optional<std::string>(AccountStore::kZeroAccessId); };
  options.checkpoints_folder = first_checkpoints_;
  const auto first_custody = std::make_shared<custody::CustodyStore>(first_custody_vault_, std::move(options));
  const core::json::Value registered = backend_.keys().with([](test_support::fake_backend::KeyStore::Data& data) {
    return data.accounts[AccountStore::kZeroAccessId].user_key.value_or(core::json::Value());
  });
  approver_ = Approver::start(first_session_->clone_for_thread(), temp_.path() / "first-approver",
                              window_pairing_testing::held_account(first_custody, registered));
  ASSERT_NE(approver_, nullptr) << "the first device holds no key to give";

  // The restore screen's pairing choice opens the new-device page.
  ASSERT_TRUE(pump_until([&] { return held->pairing_button()->isEnabled(); }));
  held->pairing_button()->click();
  PairingView* view = nullptr;
  ASSERT_TRUE(run_until([&] {
    view = pairing().new_device_view();
    return view != nullptr && window.stack()->currentWidget() == view && !view->value()->text().isEmpty();
  }));
  // The periodic sync still fails without the key, and repaints the gate:
  // the pairing page the restore screen opened stays, and so does its run.
  window.start_sync(false);
  window.refresh_access_gate(true);
  ASSERT_TRUE(run_until([&] { return !window.sync().sync_running(); }));
  window.refresh_access_gate(true);
  ASSERT_EQ(window.stack()->currentWidget(), view);
  ASSERT_FALSE(view->closed());
  const std::string session = approver_->approve_code(view->value()->text().toStdString());
  ASSERT_FALSE(session.empty()) << "the first device found no session for the second's code";
  ASSERT_TRUE(run_until([&] { return !approver_->fingerprints.empty() && !view->match_button()->isHidden(); }));
  view->match_button()->click();
  approver_->confirms(session);
  ASSERT_TRUE(run_until([&] { return view->presentation_state() == "installed" && approver_->receipts > 0; }));
  EXPECT_TRUE(restore().restore_completed_for(owner()));
  EXPECT_TRUE(window.restoration_host().local_custody_current());
  opens_the_meeting(window);
}

}  // namespace
}  // namespace elvarin::ui
