// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "audio/journal/recording_journal_manager.h"
#include "audio/journal/recording_journal_session.h"
#include "ui/history/history_view.h"
#include "ui/record/record_page.h"
#include "ui_kit/widgets/layout_widgets.h"
#include "ui/window/recording/recording_recovery_controller.h"
#include "ui/window/recording/recording_recovery_prompts.h"
#include "window_fixture.h"

namespace elvarin::ui {
namespace {

struct CountingPrompts final : RecoveryPrompts {
  std::shared_ptr<std::vector<std::string>> titles = std::make_shared<std::vector<std::string>>();
  RecoveryOfferAnswer offer(const RecoveryOffer& offer) override {
    titles->push_back(offer.title);
    return RecoveryOfferAnswer::kKeep;
  }
  bool confirm_discard(const DiscardConfirmation&) override { return false; }
};

class WindowRecoveryTest : public WindowFixture {
 protected:
  MainWindow& build_signed_in() {
    config_.cache_owner_id = "user-1";
    MainWindowOptions window_options = options();
    window_options.recovery_prompts = [titles = titles_] {
      auto prompts = std::make_unique<CountingPrompts>();
      prompts->titles = titles;
      return prompts;
    };
    MainWindow& window = build(std::move(window_options));
    settle(window);
    return window;
  }
  static void settle(MainWindow& window) {
    RecordingRecoveryController* recovery = window.recording_recovery();
    ASSERT_NE(recovery, nullptr);
    for (int round = 0; round < 12000 && recovery->work_in_flight() > 0; ++round) QTest::qWait(5);
    ASSERT_EQ(recovery->work_in_flight(), 0);
  }
  static void keep_recording(MainWindow& window, const std::string& id) {
    const std::optional<window_logic::AccountBinding> binding = window.snapshot_account_binding();
    ASSERT_TRUE(binding.has_value());
    auto journal = window.journal_manager()->create_session(audio::NewRecording{
        id, "meet-" + id, binding->account_id, binding->service_url, "2026-03-05T14:07:00Z", "mic-only", true, 7200.0});
    journal->mic()->append(audio::Samples(1600, 0.25f));
    journal->seal();
  }

  std::shared_ptr<std::vector<std::string>> titles_ = std::make_shared<std::vector<std::string>>();
};

TEST_F(WindowRecoveryTest, TheStartUpOfferAndHistorysSectionShowTheKeptRecording) {
  MainWindow& window = build_signed_in();
  keep_recording(window, "rec-1");
  ASSERT_TRUE(timers_.timers.contains("recovery_offer"));
  EXPECT_EQ(timers_.timers["recovery_offer"]->interval(), std::chrono::milliseconds(700));
  timers_.timers["recovery_offer"]->fire();
  settle(window);
  EXPECT_EQ(*titles_, (std::vector<std::string>{"Recover Interrupted Transcription"}));

  // Kept for later: still listed in History (arriving there lists again),
  // not offered again.
  window.show();
  window.show_page(MainWindow::kPageHistory);
  settle(window);
  history::HistoryView* history = window.history_view();
  ASSERT_NE(history, nullptr);
  bool recover_shown = false;
  for (QPushButton* button : history->recovery_card()->findChildren<QPushButton*>()) {
    if (button->accessibleName().startsWith(QStringLiteral("Recover recording started "))) recover_shown = true;
  }
  EXPECT_TRUE(recover_shown);
  timers_.timers["recovery_offer"]->fire();
  settle(window);
  EXPECT_EQ(titles_->size(), 1u);

  // The cleanup tick applies the retention and lists again; nothing expired.
  timers_.timers["recording_cleanup"]->fire();
  settle(window);
  EXPECT_EQ(window.recording_recovery()->recovery_entries().size(), 1u);
}

}  // namespace
}  // namespace elvarin::ui
