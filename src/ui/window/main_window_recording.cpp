// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The window's side of the recording road: the bridge the recording
// controller reaches the window through, and the Record button's entries.
#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "api/client/elvarin_client.h"
#include "api/routes/account_client_pipeline.h"
#include "api/routes/account_routes.h"
#include "api/service_settings.h"
#include "app/tray/system_tray.h"
#include "ask/ask_start_time.h"
#include "audio/capture/journal_ports.h"
#include "audio/journal/recording_journal_session.h"
#include "audio/journal/recovery_entry.h"
#include "ui/record/record_page.h"
#include "ui/record/recording_overlay.h"
#include "ui/window/main_window.h"
#include "ui/window/processing/processing_controller.h"
#include "ui/window/recording/live_caption_controller.h"
#include "ui/window/recording/recording_controller.h"
#include "ui/window/recording/recording_recovery_controller.h"
#include "ui/window/sign_in/sign_in_controller.h"
#include "ui_kit/widgets/toast.h"

namespace elvarin::ui {

// Connects the recording controller to the window: the bridge answers its questions from window
// state and passes its requests on to the tray, live captions, processing and recovery. A start
// opens live captions for the new meeting; a stop ends the caption readers and then hands the
// audio to begin_processing. Helpers such as processing, captions and recovery may be absent, and
// the calls to them then do nothing or return false. build_recording_controller creates the bridge
// before the controller that uses it, and mirrors the controller's state into the window.
class MainWindow::RecordingBridge final : public RecordingHost {
 public:
  explicit RecordingBridge(MainWindow& window) : window_(window) {}

  bool protection_gate_open() override { return window_.gates_->protection_gate_open(); }
  bool protection_read_only() override { return window_.gates_->protection_mutations_blocked(); }
  bool shutdown_in_progress() override { return window_.shutdown_in_progress_; }
  // The window launches no installer of its own yet.
  bool update_launch_in_progress() override { return false; }
  bool account_action_in_flight() override {
    // Two separate sources count: an action the window itself can cancel, and one run by the
    // sign-in controller.
    return window_.account_action_cancel_.has_value() || window_.sign_in_->account_actions().in_flight();
  }
  std::string busy_reason_text() override { return window_.busy_reason_text(); }
  void refresh_access_gate() override { window_.refresh_access_gate(); }
  bool content_blocked() override { return window_.content_blocked(); }
  bool authenticated() override { return window_.authenticated(); }
  bool show_login_dialog() override { return window_.show_login_dialog(); }
  bool participant_notification_forced() override { return window_.policy_.participant_notification_forced(); }
  bool confirm_participants_notified() override {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm Participants Were Notified"),
                    QStringLiteral("Your organization requires you to notify everyone before transcribing. Confirm "
                                   "that participants have been notified.\n\nElvarin records only this confirmation, "
                                   "not participant identities."),
                    QMessageBox::Yes | QMessageBox::Cancel, &window_);
    box.setTextFormat(Qt::PlainText);
    // With Cancel as the default, a stray Enter does not confirm. Closing the box or pressing
    // Escape also ends in something other than Yes, and so returns false.
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Yes;
  }
  std::optional<window_logic::AccountBinding> snapshot_account_binding() override {
    return window_.snapshot_account_binding();
  }
  void sync_auth_state() override { window_.sync_auth_state(); }
  std::uint64_t protection_generation() override { return window_.protection_generation(); }
  bool cache_boundary_pending() override { return window_.cache_boundary_pending(); }
  // Meant for comparing one client object with another; the void type keeps the controller from
  // calling into it.
  const void* client_identity() override { return window_.client_.get(); }
  std::function<std::optional<api::BillingState>()> billing_reader() override {
    // With no client the returned function is empty, so the caller must test it before calling.
    if (!window_.client_) return {};
    // Cloned here, on the calling thread, so the returned function can run on a worker without
    // touching the window's client. It sits in a shared pointer because std::function requires a
    // copyable callable.
    auto clone = std::make_shared<api::ElvarinClient>(window_.client_->clone_for_thread(api::Seconds(5.0)));
    return [clone]() -> std::optional<api::BillingState> {
      // Closes the clone on both return and exception. The destructor swallows errors from close,
      // since one escaping while another exception unwinds would end the program.
      struct Close {
        api::ElvarinClient& client;
        ~Close() {
          try {
            client.close();
          } catch (...) {
          }
        }
      } close{*clone};
      // Declared after the closer, so it is destroyed before the client is closed.
      api::AccountClientPipeline pipeline(*clone);
      return api::AccountRoutes(pipeline).billing();
    };
  }
  AccountActionResult run_account_action(const QString& title, AccountAction action, bool pass_status_sink) override {
    return window_.sign_in_->account_actions().run(title, std::move(action), pass_status_sink);
  }
  void show_record_page() override { window_.show_page(kPageRecord); }
  std::optional<std::string> cache_owner_id() override { return window_.config_.cache_owner_id; }
  std::string server_url() override { return window_.config_.server_url; }
  void show_toast(const std::string& text, int duration_ms) override {
    if (!text.empty()) Toast::show_message(&window_, QString::fromStdString(text), duration_ms);
  }
  void set_tray_record_text(const std::string& text) override {
    if (window_.tray_ && window_.tray_->capture_action()) {
      window_.tray_->capture_action()->setText(QString::fromStdString(text));
    }
  }
  void schedule_sync() override {
    // A zero delay runs the sync from the event loop after the controller's current call has
    // returned, not inside it. If the window goes first, nothing runs.
    QTimer::singleShot(0, &window_, [window = QPointer<MainWindow>(&window_)] {
      if (window) window->start_sync(false);
    });
  }
  // Processing: the Stop's hand-off is what processing's host reads while
  // it takes the recording.
  bool processing_in_flight() override { return window_.processing_ && window_.processing_->processing(); }
  bool steps_bound() override { return window_.processing_ && window_.processing_->steps_bound(); }
  void unbind_steps() override {
    if (window_.processing_) window_.processing_->unbind_steps();
  }
  bool begin_processing(RecordingHandOff hand_off) override {
    if (!window_.processing_) return false;
    // Set field by field, so the mic-only value stored by start_live_transcription survives the
    // hand-off.
    window_.live_meeting_.meeting_id = hand_off.meeting_id;
    window_.live_meeting_.started_at = hand_off.started_at;
    window_.live_meeting_.participant_notification_confirmed = hand_off.participant_notification_confirmed;
    // The taken audio names its journal; a journal handed beside it is
    // wrapped as the capture's.
    if (!hand_off.audio.journal() && hand_off.journal) {
      window_.capture_journal_ = std::make_shared<audio::SessionCaptureJournal>(std::move(hand_off.journal));
    }
    const bool began = window_.processing_->begin_processing(std::move(hand_off.audio)) != nullptr;
    // The journal is exposed only for the length of the call above. It is cleared whether or not
    // processing began, so a later recording cannot pick it up.
    window_.capture_journal_.reset();
    // A refused hand-off leaves the capture start in place.
    if (began && window_.live_) window_.live_->clear_capture_start();
    return began;
  }

  // Live captions over the capturer's two channels, for the meeting the
  // start just made.
  void start_live_transcription(audio::AudioCapturer& capturer, const std::string& started_at) override {
    RecordingController* recording = window_.recording_controller_;
    if (!window_.live_ || !recording) return;
    window_.live_meeting_ = LiveMeeting{recording->meeting_id(), started_at, recording->is_mic_only_capture(),
                                        recording->participant_notification_confirmed()};
    std::optional<window_logic::LiveCaptureStart> start;
    // A start time that cannot be parsed leaves start empty, and captions still run without it. A
    // parsed value counts seconds from the Unix epoch: 90 becomes 00:01:30 UTC on 1 January 1970.
    if (const std::optional<std::int64_t> seconds = ask::start_seconds(started_at)) {
      start = window_logic::LiveCaptureStart{std::chrono::sys_seconds(std::chrono::seconds(*seconds)), true};
    }
    // The recording is registered first, so its start is in place before the caption worker begins
    // reading the two channels.
    window_.live_->begin_recording(start);
    window_.live_->start_live_transcription(capturer.mic(), capturer.loopback());
  }
  // The readers of the capture buffers end before the journal is sealed:
  // the worker is told to stop and given at most the stop's 2 s.
  void stop_live_transcription() override {
    if (!window_.live_) return;
    window_.live_->stop_live_transcription();
    // The stop request must come first, or the wait would simply use up its limit. The card below
    // is hidden even if the worker has not finished by then.
    window_.live_->wait_for_live_worker(std::chrono::milliseconds(2000));
    if (window_.record_page_) window_.record_page_->live_card()->hide();
  }
  void render_live_dialog() override {
    if (window_.live_) window_.live_->render_live_dialog();
  }
  void mark_live_clock_unreliable() override {
    if (window_.live_) window_.live_->set_clock_unreliable(true);
  }

  // Recovery: a journal whose readers stayed busy, and the offer.
  void retain_busy_recording(std::shared_ptr<audio::RecordingJournalSession> journal) override {
    if (!window_.recovery_ || !journal) return;
    // Carries only the recording id and, when the controller knows it, the meeting id; the other
    // fields keep their defaults.
    audio::RecoveryEntry entry;
    entry.recording_id = journal->recording_id();
    if (window_.recording_controller_ && window_.recording_controller_->meeting_id()) {
      entry.meeting_id = *window_.recording_controller_->meeting_id();
    }
    window_.recovery_->retain_busy_recording(entry);
  }
  void schedule_recovery_offer(int delay_ms) override {
    QTimer::singleShot(delay_ms, &window_, [window = QPointer<MainWindow>(&window_)] {
      // Checked when the timer fires and not when it is set, because recovery may have gone or
      // shutdown may have begun during the delay.
      if (window && window->recovery_ && !window->shutdown_in_progress_) window->recovery_->offer_recording_recovery();
    });
  }

  void reconcile_error_card_actions() override {
    if (window_.recovery_) window_.recovery_->reconcile_error_card_actions();
  }

  RecordingOverlay* overlay() override { return window_.recording_overlay_; }

 private:
  MainWindow& window_;
};

void MainWindow::build_recording_controller(std::function<std::unique_ptr<audio::AudioCapturer>()> make_capturer) {
  recording_bridge_ = std::make_shared<RecordingBridge>(*this);
  RecordingServices services;
  services.make_capturer = std::move(make_capturer);
  services.page = record_page_;
  services.journals = journal_manager_;
  services.data_folder = config_.data_dir;
  services.level_timer = timer("level");
  services.clock_timer = timer("clock");
  services.support_email = std::string(api::kSupportEmail);
  // A plain pointer: the window keeps ownership of the registry, which must stay alive while the
  // controller runs its checks.
  services.check_options.registry = capture_checks_.get();
  // The window is the Qt parent and so owns the controller, which is why a plain pointer is kept.
  recording_controller_ = new RecordingController(*recording_bridge_, std::move(services), this);
  connect(recording_controller_, &RecordingController::recording_changed, this, [this](bool recording) {
    recording_ = recording;
    // A new recording's outcome is its own.
    if (recording) capture_stop_outcome_.reset();
  });
}

void MainWindow::toggle_capture() {
  // Needs the record page as well as the controller; the two timer entries below need only the
  // controller.
  if (recording_controller_ && record_page_) recording_controller_->toggle_capture();
}

void MainWindow::poll_levels() {
  if (recording_controller_) recording_controller_->poll_levels();
}

void MainWindow::tick_clock() {
  if (recording_controller_) recording_controller_->tick_clock();
}

}  // namespace elvarin::ui
