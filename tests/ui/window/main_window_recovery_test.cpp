// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/journal/recording_journal_manager.h"
#include "audio/journal/recording_journal_session.h"
#include "core/diagnostics/runtime_logging.h"
#include "core/uuid7.h"
#include "sign_in_fixture.h"
#include "support/fake_backend/fake_backend.h"
#include "ui/history/history_view.h"
#include "ui/meeting/meeting_page.h"
#include "ui/record/live_transcript_dialog.h"
#include "ui/record/record_page.h"
#include "ui/window/processing/processing_controller.h"
#include "ui/window/recording/live_caption_controller.h"
#include "ui/window/recording/recording_recovery_controller.h"
#include "ui/window/recording/recording_recovery_prompts.h"
#include "ui/window/sign_in/sign_in_dialog.h"
#include "ui/window/sync/sync_controller.h"
#include "ui_kit/widgets/layout_widgets.h"
#include "ui_kit/widgets/processing_steps.h"
#include "window_fixture.h"

namespace elvarin::ui {
namespace {

using test_support::fake_backend::AccountStore;

// Keeps every offer for later and declines every discard unless the test
// says otherwise; the titles and texts shown are kept.
struct CountingPrompts final : RecoveryPrompts {
  std::shared_ptr<std::vector<std::string>> titles = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::vector<std::string>> informatives = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<bool> confirm = std::make_shared<bool>(false);
  RecoveryOfferAnswer offer(const RecoveryOffer& offer) override {
    titles->push_back(offer.title);
    informatives->push_back(offer.informative);
    return RecoveryOfferAnswer::kKeep;
  }
  bool confirm_discard(const DiscardConfirmation&) override { return *confirm; }
};

// The content-free runtime log in a folder of the test's, for as long as
// the test runs.
class RuntimeLog {
 public:
  explicit RuntimeLog(std::filesystem::path folder) : folder_(std::move(folder)) {
    core::diagnostics::reset_runtime_logging_for_tests();
    core::diagnostics::RuntimeLogOptions options;
    options.folder = folder_;
    options.app_version = "1.0.0";
    configured_ = core::diagnostics::configure_runtime_logging(options);
  }
  ~RuntimeLog() { core::diagnostics::reset_runtime_logging_for_tests(); }
  RuntimeLog(const RuntimeLog&) = delete;
  RuntimeLog& operator=(const RuntimeLog&) = delete;

  // Records of `event` with that trigger and reason.
  int count(std::string_view event, std::string_view trigger, std::string_view reason) const {
    EXPECT_TRUE(configured_);
    std::ifstream in(folder_ / "desktop-runtime.jsonl");
    int found = 0;
    for (std::string line; std::getline(in, line);) {
      const core::json::Value record = core::json::Value::parse(line);
      if (record.value("event", "") == event && record.value("trigger", "") == trigger &&
          record.value("reason", "") == reason)
        ++found;
    }
    return found;
  }

 private:
  std::filesystem::path folder_;
  bool configured_ = false;
};

class WindowRecoveryTest : public WindowFixture {
 protected:
  MainWindow& build_signed_in() {
    config_.cache_owner_id = "user-1";
    MainWindowOptions window_options = options();
    window_options.recovery_prompts = [this] {
      auto prompts = std::make_unique<CountingPrompts>();
      prompts->titles = titles_;
      prompts->informatives = informatives_;
      prompts->confirm = confirm_;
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

  // Runs the event loop until `done` holds; bounded.
  static bool process_until(const std::function<bool()>& done) {
    for (int round = 0; round < 12000 && !done(); ++round) QTest::qWait(5);
    return done();
  }
  // Until no pipeline runs, its thread is gone and the recovery flow's
  // listings and erasures are done.
  static bool quiet(MainWindow& window) {
    return !window.processing().processing() && window.processing().newest_thread() == nullptr &&
           window.recording_recovery()->work_in_flight() == 0;
  }
  static std::optional<audio::RecoveryEntry> listed(MainWindow& window, const std::string& id) {
    window.recording_recovery()->refresh_recovery_entries();
    settle(window);
    for (const audio::RecoveryEntry& entry : window.recording_recovery()->recovery_entries()) {
      if (entry.recording_id == id) return entry;
    }
    return std::nullopt;
  }
  static bool shown(QWidget* widget, QWidget* page) { return widget != nullptr && widget->isVisibleTo(page); }

  std::shared_ptr<std::vector<std::string>> titles_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::vector<std::string>> informatives_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<bool> confirm_ = std::make_shared<bool>(false);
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

// Recovering a kept recording without a session fails at once and keeps
// the audio: the failure is offered as an upload that failed, the card
// offers Retry and Discard over that recording, Retry processes it again
// and Discard erases it.
TEST_F(WindowRecoveryTest, AFailedRecoveryIsOfferedAgainAndItsCardRetriesOrDiscardsTheRecording) {
  const RuntimeLog log(temp_.path() / "logs");
  MainWindow& window = build_signed_in();
  keep_recording(window, "rec-1");
  RecordPage* page = window.record_page();
  ASSERT_NE(page, nullptr);
  const std::optional<audio::RecoveryEntry> entry = listed(window, "rec-1");
  ASSERT_TRUE(entry.has_value());

  Q_EMIT window.history_view()->recovery_requested(*entry);
  ASSERT_TRUE(process_until([&] { return !titles_->empty() && quiet(window); }));
  EXPECT_EQ(*titles_, std::vector<std::string>{"Upload Failed"});
  EXPECT_TRUE(page->error_label()->text().endsWith(QString::fromUtf8(kRecoverableSuffix.data())));
  EXPECT_EQ(page->retry_recording_id(), std::optional<std::string>("rec-1"));
  ASSERT_TRUE(process_until([&] { return shown(page->error_retry_btn(), page); }));
  EXPECT_TRUE(shown(page->error_discard_btn(), page));
  EXPECT_FALSE(shown(page->error_dismiss_btn(), page));

  EXPECT_EQ(log.count("recovery.decision", "processing_failure", "attempt_failed"), 1);

  // Retry: the same failure again, not offered a second time; the card
  // still acts on the recording.
  page->error_retry_btn()->click();
  ASSERT_TRUE(process_until([&] { return !window.processing().processing() && quiet(window); }));
  ASSERT_TRUE(process_until([&] { return shown(page->error_retry_btn(), page); }));
  EXPECT_EQ(titles_->size(), 1u);
  EXPECT_EQ(page->retry_recording_id(), std::optional<std::string>("rec-1"));

  // Discard, confirmed: the journal goes and so does the card.
  *confirm_ = true;
  page->error_discard_btn()->click();
  ASSERT_TRUE(process_until([&] { return !page->error_card()->isVisibleTo(page) && quiet(window); }));
  EXPECT_FALSE(listed(window, "rec-1").has_value());
  EXPECT_FALSE(std::filesystem::exists(window.journal_manager()->root() / "rec-1"));
  EXPECT_EQ(page->status_label()->text(), "Recording discarded.");
  EXPECT_FALSE(page->retry_recording_id().has_value());
  EXPECT_FALSE(page->steps()->isVisibleTo(page));
}

// Signed in over the fake backend.
class WindowRecoverySyncTest : public WindowRecoveryTest {
 protected:
  WindowRecoverySyncTest() {
    backend_.start();
    config_.server_url = backend_.base_url();
  }
  ~WindowRecoverySyncTest() override {
    window_.reset();
    backend_.stop();
  }

  MainWindow& build_and_sign_in() {
    MainWindowOptions window_options = options();
    window_options.recovery_prompts = [this] {
      auto prompts = std::make_unique<CountingPrompts>();
      prompts->titles = titles_;
      return prompts;
    };
    window_options.sign_in_prompts = [] {
      auto prompts = std::make_unique<ScriptedPrompts>();
      prompts->dialog_script = [](SignInDialog& dialog) {
        dialog.email_field->setText(QString::fromStdString(AccountStore::kSeededEmail));
        dialog.password_field->setText(QString::fromStdString(AccountStore::kSeededPassword));
        dialog.sign_in_button->click();
      };
      return std::unique_ptr<SignInPrompts>(std::move(prompts));
    };
    MainWindow& window = build(std::move(window_options));
    EXPECT_TRUE(window.show_login_dialog());
    return window;
  }
  // Runs one sync pass to its release.
  bool pass(MainWindow& window) {
    const std::size_t before = backend_.requests_to("GET", "/v1/sync").size();
    window.start_sync(false);
    return process_until(
        [&] { return backend_.requests_to("GET", "/v1/sync").size() > before && !window.sync().sync_running(); });
  }

  // A sealed recording of one second of tone for a meeting of its own.
  static std::string keep_tone_recording(MainWindow& window, const std::string& id) {
    const std::optional<window_logic::AccountBinding> binding = window.snapshot_account_binding();
    EXPECT_TRUE(binding.has_value());
    const std::string meeting_id = core::uuid7();
    auto journal = window.journal_manager()->create_session(audio::NewRecording{
        id, meeting_id, binding->account_id, binding->service_url, "2026-03-05T14:07:00Z", "mic-only", true, 7200.0});
    constexpr std::size_t kBlock = 1600;
    for (std::size_t at = 0; at < 16000; at += kBlock) {
      for (int spin = 0; spin < 10'000'000 && *journal->mic()->remaining_queue_samples() < std::int64_t{kBlock}; ++spin)
        std::this_thread::yield();
      audio::Samples block(kBlock);
      for (std::size_t i = 0; i < kBlock; ++i) block[i] = static_cast<float>(0.4 * std::sin(0.05 * double(at + i)));
      journal->mic()->append(block);
    }
    journal->seal();
    return meeting_id;
  }
  static core::json::Value transcript_answer() {
    const auto segment = [](const char* speaker, double start, const char* text) {
      return core::json::Value{{"start", start}, {"end", start + 2.0}, {"text", text}, {"speaker", speaker}};
    };
    return core::json::Value{{"segments", core::json::Value::array({segment("You", 0.0, "Shall we start?"),
                                                                    segment("Remote", 2.5, "Yes, go ahead.")})},
                             {"language", "en"},
                             {"duration", 1.0},
                             {"speaker_count", 2},
                             {"status", "final"},
                             {"provider", "fake"},
                             {"pass", "batch"}};
  }

  test_support::fake_backend::FakeBackend backend_;
};

// A kept recording processed again opens its meeting, and the live
// transcript dialog left open from the recording closes.
TEST_F(WindowRecoverySyncTest, ARecoveredRecordingThatProcessesOpensItsMeetingAndClosesTheLiveDialog) {
  backend_.state().content().set_transcript_result(transcript_answer());
  MainWindow& window = build_and_sign_in();
  ASSERT_TRUE(process_until([&] { return !window.sync().sync_running() && !window.cache_boundary_pending(); }));
  const std::string meeting_id = keep_tone_recording(window, "0190b7e4-0000-7000-8000-00000000a001");
  const std::optional<audio::RecoveryEntry> entry = listed(window, "0190b7e4-0000-7000-8000-00000000a001");
  ASSERT_TRUE(entry.has_value());
  window.show_live_transcript();
  ASSERT_NE(window.live_captions()->live_dialog(), nullptr);
  ASSERT_TRUE(window.live_captions()->live_dialog()->isVisible());

  Q_EMIT window.history_view()->recovery_requested(*entry);
  const auto opened = [&] {
    const core::Meeting* shown = window.meeting_page()->current_meeting();
    return shown != nullptr && shown->id == meeting_id;
  };
  ASSERT_TRUE(process_until(opened)) << window.record_page()->error_label()->text().toStdString();
  const QPointer<LiveTranscriptDialog> dialog = window.live_captions()->live_dialog();
  EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
  EXPECT_TRUE(store().get(meeting_id).has_value());
}

// A recording kept while the service could not be reached is offered again
// once a sync pass gets through, without waiting for the next start.
TEST_F(WindowRecoverySyncTest, AKeptRecordingIsOfferedWhenSyncGetsThroughAgain) {
  MainWindow& window = build_and_sign_in();
  ASSERT_TRUE(window.authenticated());
  // The sign-in's own pass and offer find nothing kept yet.
  ASSERT_TRUE(process_until([&] { return !window.sync().sync_running() && !window.cache_boundary_pending(); }));
  ASSERT_TRUE(pass(window));
  // An offer that waited for a pass tries again a second after it; with
  // no pass running now, every such wait ends here, with nothing kept.
  QTest::qWait(1500);
  settle(window);
  ASSERT_TRUE(titles_->empty());

  keep_recording(window, "rec-1");
  backend_.fail("GET", "/v1/sync", test_support::fake_backend::Fault::problem(503, "internal"),
                test_support::fake_backend::Times::kAlways);
  ASSERT_TRUE(pass(window));
  ASSERT_TRUE(window.sync().last_sync_failure().has_value());
  settle(window);
  EXPECT_TRUE(titles_->empty()) << "nothing is offered while the service is away";

  backend_.clear_faults();
  ASSERT_TRUE(pass(window));
  EXPECT_FALSE(window.sync().last_sync_failure().has_value());
  ASSERT_TRUE(process_until([&] { return !titles_->empty() && window.recording_recovery()->work_in_flight() == 0; }));
  EXPECT_EQ(*titles_, std::vector<std::string>{"Recover Interrupted Transcription"});
}

}  // namespace
}  // namespace elvarin::ui
