// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The recording road through the real window over the fake backend: a
// session bound in an earlier run, a scripted capturer, live captions from
// the fake service. What the window wires around the controllers: the busy
// reasons, the overlay's Stop during a resume, History's in-flight
// meetings, the record page's state and the scrub of live content.
#include <gtest/gtest.h>

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "api/session/keyring_token_store.h"
#include "core/copy/copy.h"
#include "net/websocket_connector.h"
#include "support/fake_backend/fake_backend.h"
#include "ui/history/history_view.h"
#include "ui/record/live_transcript_dialog.h"
#include "ui/record/record_page.h"
#include "ui/record/recording_overlay.h"
#include "ui/settings/settings_view.h"
#include "ui/window/account/account_cleanup_runner.h"
#include "ui/window/processing/processing_controller.h"
#include "ui/window/recording/live_caption_controller.h"
#include "ui/window/recording/recording_controller.h"
#include "ui/window/recording_fixture.h"
#include "ui/window/sign_in_fixture.h"
#include "ui/window/window_fixture.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/record_button.h"
#include "window_logic/live_caption_text.h"

namespace elvarin::ui {
namespace {

using test_support::fake_backend::AccountStore;
using test_support::fake_backend::Fault;
using test_support::fake_backend::Times;

class ReadOnlyGates final : public OpenProtectionGates {
 public:
  bool protection_mutations_blocked() override { return true; }
};

class WindowRecordingRoadTest : public WindowFixture {
 protected:
  WindowRecordingRoadTest() {
    backend_.serve_live_captions();
    backend_.start();
    config_.server_url = backend_.base_url();
  }
  ~WindowRecordingRoadTest() override {
    // A stalled upload ends refused, so the pipeline's thread ends with it.
    backend_.clear_faults();
    refuse_uploads();
    backend_.release_stalls();
    window_.reset();
    backend_.stop();
  }

  // The service refuses the audio: a stopped recording's pipeline fails
  // fast and its journal waits for recovery.
  void refuse_uploads() {
    backend_.fail("POST", "/v1/meetings/{id}/audio", Fault::problem(400, "bad_request"), Times::kAlways);
  }

  // The seeded account, signed in and bound by an earlier run.
  void bind_earlier_session() {
    const auto tokens = backend_.accounts().seeded().tokens;
    api::KeyringTokenStore(vault_).save(
        api::TokenPair{tokens.access_token, tokens.refresh_token, std::chrono::seconds(tokens.expires_in)});
    config_.cache_owner_id = AccountStore::kSeededId;
    config_.cache_owner_email = AccountStore::kSeededEmail;
    config_.auth_email = AccountStore::kSeededEmail;
    config_.sync_baseline_pending = false;
  }

  MainWindowOptions road_options() {
    MainWindowOptions window_options = options();
    window_options.make_capturer = [this] {
      auto made = std::make_unique<FakeCapturer>();
      made->start_samples = audio::Samples(2 * audio::TARGET_RATE, 0.1f);
      capturer_ = made.get();
      return std::unique_ptr<audio::AudioCapturer>(std::move(made));
    };
    return window_options;
  }

  MainWindow& build_bound(MainWindowOptions window_options, bool stall_uploads = false) {
    if (stall_uploads) {
      backend_.fail("POST", "/v1/meetings/{id}/audio", Fault::stalled_body(), Times::kAlways);
    } else {
      refuse_uploads();
    }
    bind_earlier_session();
    MainWindow& window = build(std::move(window_options));
    net::BeastWebSocketConnectorOptions connector_options;
    // No proxy of the machine running the tests applies.
    connector_options.environment = [](std::string_view) { return std::optional<std::string>(); };
    auto connector = std::make_shared<net::BeastWebSocketConnector>(std::move(connector_options));
    window.live_captions()->set_worker_setup_hook([connector](LiveWorkerSetup& setup) {
      setup.connector = connector;
      setup.wait = [](audio::StopSignal& stop, window_logic::LiveDuration) { return stop.is_set(); };
    });
    return window;
  }

  // Record pressed on the record page: a recording runs and its live
  // captions show the fake service's first words.
  void record_with_captions(MainWindow& window) {
    ASSERT_TRUE(window.record_page()->record_button()->isEnabled());
    window.record_page()->record_button()->click();
    ASSERT_TRUE(window.recording()) << window.record_page()->status_label()->text().toStdString();
    ASSERT_TRUE(process_until([&] { return !window.live_captions()->live_segments().empty(); }));
  }

  // Stop pressed; true once the stop reached its outcome.
  bool stop_and_settle(MainWindow& window, const std::function<void()>& stop) {
    bool settled = false;
    const QMetaObject::Connection connection = QObject::connect(
        &window.recording_controller(), &RecordingController::stop_settled, &window, [&settled] { settled = true; });
    stop();
    const bool done = process_until([&] { return settled; });
    QObject::disconnect(connection);
    return done;
  }

  static bool process_until(const std::function<bool()>& done) {
    for (int round = 0; round < 4000 && !done(); ++round) QTest::qWait(5);
    return done();
  }

  test_support::fake_backend::FakeBackend backend_;
  FakeCapturer* capturer_ = nullptr;
};

// A live caption thread is account work of its own: while it runs, the
// busy sentence names a meeting in processing beside the recording.
TEST_F(WindowRecordingRoadTest, TheLiveCaptionThreadIsABusyReasonBesideTheRecording) {
  MainWindow& window = build_bound(road_options());
  record_with_captions(window);
  ASSERT_TRUE(window.live_captions()->live_worker_running());
  EXPECT_EQ(window.busy_reason_text(), "transcription is in progress, and a meeting is still being processed");
  EXPECT_TRUE(window.account_boundary_busy(false));
  ASSERT_TRUE(stop_and_settle(window, [&] { window.record_page()->record_button()->click(); }));
}

// The previous account's provisional words never outlive the account: a
// session lost after Stop empties the preview and closes the open dialog.
TEST_F(WindowRecordingRoadTest, ASessionLostAfterStopTakesTheLiveTextFromThePreviewAndTheDialog) {
  MainWindow& window = build_bound(road_options());
  record_with_captions(window);
  window.record_page()->live_open_button()->click();
  QPointer<LiveTranscriptDialog> dialog = window.live_captions()->live_dialog();
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(process_until([&] { return dialog->editor()->toPlainText().contains(QStringLiteral("Let's")); }));

  bool settled = false;
  QObject::connect(&window.recording_controller(), &RecordingController::stop_settled, &window,
                   [&settled] { settled = true; });
  window.record_page()->record_button()->click();
  ASSERT_FALSE(window.recording());
  // The worker has ended; its words stay until the account changes.
  ASSERT_FALSE(window.live_captions()->live_segments().empty());

  vault_->delete_secret(api::VAULT_NAME);
  window.sync_auth_state();
  ASSERT_FALSE(window.authenticated());
  EXPECT_TRUE(window.live_captions()->live_segments().empty());
  EXPECT_FALSE(dialog && dialog->isVisible());
  EXPECT_EQ(window.live_captions()->live_dialog(), nullptr);
  EXPECT_EQ(window.record_page()->live_transcript_label()->text().toStdString(), window_logic::kLiveHiddenText);
  EXPECT_FALSE(window.record_page()->live_card()->isVisibleTo(window.record_page()));
  // Opening the transcript again shows nothing of it.
  window.show_live_transcript();
  ASSERT_NE(window.live_captions()->live_dialog(), nullptr);
  EXPECT_FALSE(window.live_captions()->live_dialog()->editor()->toPlainText().contains(QStringLiteral("Let's")));
  ASSERT_TRUE(process_until([&] { return settled; }));
}

// The overlay's Stop pressed while the resume still waits for the device
// is not lost: the recording stops once the device answered.
TEST_F(WindowRecordingRoadTest, TheOverlaysStopDuringAResumeStopsTheRecording) {
  MainWindow& window = build_bound(road_options());
  record_with_captions(window);
  capturer_->interruption = "The microphone was unplugged.";
  timers_.timers.at("clock")->fire();
  ASSERT_TRUE(window.recording_controller().capture_interrupted());
  capturer_->interruption.reset();
  auto gate = std::make_shared<DeviceGate>();
  capturer_->restart_gate = gate;

  RecordingOverlay* overlay = window.recording_overlay();
  ASSERT_NE(overlay, nullptr);
  overlay->resume_button->click();
  ASSERT_TRUE(stop_and_settle(window, [&] {
    overlay->stop_button->click();
    EXPECT_TRUE(window.recording()) << "the device is still being reopened";
    gate->open();
  }));
  EXPECT_FALSE(window.recording());
  EXPECT_FALSE(overlay->active());
  EXPECT_TRUE(window.recording_controller().capture_stop_outcome().has_value());
}

// Runs `probe` once, queued, when Record is disabled under the check's
// caption: after the check started, before its result can arrive.
class CheckStartWatch final : public QObject {
 public:
  CheckStartWatch(QWidget* record, QLabel* status, std::function<void()> probe)
      : record_(record), status_(status), probe_(std::move(probe)) {
    record_->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == record_ && event->type() == QEvent::EnabledChange && !record_->isEnabled() && probe_ &&
        status_->text() == QStringLiteral("Checking the recording\u2026")) {
      QMetaObject::invokeMethod(this, std::exchange(probe_, nullptr), Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* record_;
  QLabel* status_;
  std::function<void()> probe_;
};

// A sign-in refresh while the stop-time check runs keeps Record waiting
// under the check's caption.
TEST_F(WindowRecordingRoadTest, ASignInRefreshDuringTheStopTimeCheckKeepsRecordWaiting) {
  MainWindow& window = build_bound(road_options());
  record_with_captions(window);
  RecordPage* page = window.record_page();
  bool probed = false;
  bool pending = false;
  bool enabled = true;
  std::size_t live_checks = 0;
  QString caption;
  CheckStartWatch watch(page->record_button(), page->status_label(), [&] {
    probed = true;
    pending = window.recording_controller().capture_check_pending();
    live_checks = capture_checks_->live_count();
    window.sync_auth_state();
    enabled = page->record_button()->isEnabled();
    caption = page->status_label()->text();
  });
  ASSERT_TRUE(stop_and_settle(window, [&] { page->record_button()->click(); }));
  ASSERT_TRUE(probed);
  ASSERT_TRUE(pending);
  // The check runs under the window's own registry, which the quit cancels.
  EXPECT_EQ(live_checks, 1u);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(caption, QStringLiteral("Checking the recording\u2026"));
}

// While the stop-time pipeline of a meeting runs, History shows it as in
// processing, and the record page offers no sign-in over it.
TEST_F(WindowRecordingRoadTest, AMeetingInProcessingIsActiveInHistoryAndKeepsSignInAway) {
  // The upload never finishes: the pipeline stays in flight.
  MainWindow& window = build_bound(road_options(), /*stall_uploads=*/true);
  record_with_captions(window);
  const std::string meeting_id = *window.recording_controller().meeting_id();
  ASSERT_TRUE(stop_and_settle(window, [&] { window.record_page()->record_button()->click(); }));
  ASSERT_TRUE(window.processing().processing());

  window.show_page(MainWindow::kPageHistory);
  EXPECT_EQ(window.history_view()->active_meeting_ids(), (std::set<std::string>{meeting_id}));

  vault_->delete_secret(api::VAULT_NAME);
  window.show_page(MainWindow::kPageRecord);
  ASSERT_FALSE(window.authenticated());
  ASSERT_TRUE(window.processing().processing());
  EXPECT_FALSE(window.record_page()->record_sign_in_btn()->isVisibleTo(window.record_page()));
}

// A read-only account keeps Record disabled and says why, also after a
// sign-in refresh.
TEST_F(WindowRecordingRoadTest, AReadOnlyAccountKeepsRecordDisabledWithTheReason) {
  MainWindowOptions window_options = road_options();
  window_options.gates = std::make_shared<ReadOnlyGates>();
  MainWindow& window = build_bound(std::move(window_options));
  window.sync_auth_state();
  ASSERT_TRUE(window.authenticated());
  const QString blocked = QString::fromUtf8(core::copy_for("custody.firstrun.record.blocked").data());
  EXPECT_FALSE(window.record_page()->record_button()->isEnabled());
  EXPECT_EQ(window.record_page()->status_label()->text(), blocked);
  EXPECT_EQ(window.record_page()->record_button()->toolTip(), blocked);
}

// Every hook of the record page is wired by the window.
TEST_F(WindowRecordingRoadTest, TheWindowWiresEveryRecordPageHook) {
  MainWindow& window = build();
  const RecordPageHooks& hooks = window.record_page()->hooks();
  const struct {
    const char* name;
    bool set;
  } wired[] = {
      {"toggle_capture", static_cast<bool>(hooks.toggle_capture)},
      {"start_sign_in", static_cast<bool>(hooks.start_sign_in)},
      {"show_live_transcript", static_cast<bool>(hooks.show_live_transcript)},
      {"retry_failed_recording", static_cast<bool>(hooks.retry_failed_recording)},
      {"discard_error_card_recording", static_cast<bool>(hooks.discard_error_card_recording)},
      {"dismiss_error_card", static_cast<bool>(hooks.dismiss_error_card)},
      {"is_mic_only_capture", static_cast<bool>(hooks.is_mic_only_capture)},
      {"show_settings_page", static_cast<bool>(hooks.show_settings_page)},
      {"settings_view", static_cast<bool>(hooks.settings_view)},
      {"settings_scroll", static_cast<bool>(hooks.settings_scroll)},
      {"plan_card", static_cast<bool>(hooks.plan_card)},
      {"plan_loading", static_cast<bool>(hooks.plan_loading)},
      {"plan_has_billing", static_cast<bool>(hooks.plan_has_billing)},
      {"refresh_plan", static_cast<bool>(hooks.refresh_plan)},
      {"plan_binding", static_cast<bool>(hooks.plan_binding)},
      {"window_binding", static_cast<bool>(hooks.window_binding)},
  };
  for (const auto& hook : wired) EXPECT_TRUE(hook.set) << hook.name;
  // The plan reveal reaches the Settings page's own card and scroll area.
  EXPECT_EQ(hooks.settings_view(), static_cast<QWidget*>(window.settings_view()));
  EXPECT_NE(hooks.plan_card(), nullptr);
  EXPECT_NE(hooks.settings_scroll(), nullptr);
  // This desktop captures the microphone alone until a capturer says more.
  EXPECT_TRUE(window.record_page()->mic_only_label()->isVisibleTo(window.record_page()));
}

// Signing in as another account erases the previous one's cache behind a
// busy dialog, as a sign-out does.
TEST_F(WindowRecordingRoadTest, ASwitchOfAccountsErasesThePreviousCacheBehindABusyDialog) {
  config_.cache_owner_id = "0190b5a8-7b1e-7c3d-9f00-0000000000ff";
  config_.sync_baseline_pending = false;
  ScriptedPrompts* prompts = nullptr;
  MainWindowOptions window_options = options();
  window_options.sign_in_prompts = [&prompts] {
    auto made = std::make_unique<ScriptedPrompts>();
    prompts = made.get();
    return std::unique_ptr<SignInPrompts>(std::move(made));
  };
  MainWindow& window = build(std::move(window_options));
  ASSERT_NE(prompts, nullptr);
  auto* runner = window.findChild<AccountCleanupRunner*>();
  ASSERT_NE(runner, nullptr);
  std::vector<QString> dialogs;
  QObject::connect(runner, &AccountCleanupRunner::running, &window, [&] {
    for (QProgressDialog* dialog : window.findChildren<QProgressDialog*>()) dialogs.push_back(dialog->labelText());
  });
  prompts->dialog_script = [](SignInDialog& dialog) {
    dialog.email_field->setText(QString::fromStdString(AccountStore::kSeededEmail));
    dialog.password_field->setText(QString::fromStdString(AccountStore::kSeededPassword));
    dialog.sign_in_button->click();
  };
  ASSERT_TRUE(window.show_login_dialog()) << ::testing::PrintToString(prompts->boxes);
  EXPECT_EQ(config_.cache_owner_id, std::optional<std::string>(AccountStore::kSeededId));
  EXPECT_NE(std::find(dialogs.begin(), dialogs.end(), QStringLiteral("Switching Accounts\u2026")), dialogs.end());
}

// A recording that cannot begin leaves a card a person can close: the
// card's buttons are settled like every other error card's.
TEST_F(WindowRecordingRoadTest, ARecordingThatCannotBeginShowsItsCardWithDismiss) {
  MainWindowOptions window_options = options();
  window_options.make_capturer = [this] {
    auto made = std::make_unique<FakeCapturer>();
    made->fail_start = true;
    capturer_ = made.get();
    return std::unique_ptr<audio::AudioCapturer>(std::move(made));
  };
  MainWindow& window = build_bound(std::move(window_options));
  window.show();
  RecordPage* page = window.record_page();
  ASSERT_TRUE(page->record_button()->isEnabled());
  page->record_button()->click();
  ASSERT_TRUE(process_until([&] { return page->error_card() && page->error_card()->isVisibleTo(page); }));
  EXPECT_FALSE(window.recording());
  ASSERT_NE(page->error_dismiss_btn(), nullptr);
  EXPECT_TRUE(page->error_dismiss_btn()->isVisibleTo(page));
  // Nothing was kept, so there is nothing to retry or discard.
  EXPECT_FALSE(page->error_retry_btn()->isVisibleTo(page));
  EXPECT_FALSE(page->error_discard_btn()->isVisibleTo(page));
  page->error_dismiss_btn()->click();
  EXPECT_FALSE(page->error_card()->isVisibleTo(page));
}

}  // namespace
}  // namespace elvarin::ui
