// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/recording_controller.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <any>
#include <chrono>
#include <cmath>
#include <future>

#include "audio/capture/default_capturer.h"
#include "audio/capture/journal_ports.h"
#include "audio/journal/journal_errors.h"
#include "audio/journal/recording_journal_manager.h"
#include "audio/journal/recording_journal_session.h"
#include "core/uuid7.h"
#include "storage/cleanup_queue.h"
#include "ui/record/rec_chip.h"
#include "ui/record/record_page.h"
#include "ui/record/recording_overlay.h"
#include "ui/widgets/level_meter.h"
#include "ui/widgets/processing_steps.h"
#include "ui/widgets/record_button.h"
#include "ui/window/recording_billing.h"
#include "ui/window/recording_scan.h"
#include "window_logic/clock_text.h"

namespace elvarin::ui {

namespace {

constexpr std::string_view kStartTitle = "Starting Transcription…";
constexpr std::string_view kStartingCaption = "Starting transcription…";
constexpr std::string_view kCheckingCaption = "Checking the recording…";
constexpr std::string_view kUnverifiedStream = "Elvarin couldn't verify the microphone stream.";
constexpr std::int64_t kUnreliableGapSamples = 16000;
constexpr int kStopToastMs = 7000;
constexpr int kProcessingToastMs = 6000;

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string device_failure_text(window_logic::DesktopPlatform platform) {
  if (platform == window_logic::DesktopPlatform::kMacOS) {
    return "Couldn't reach the microphone or system audio. Check Microphone and Screen & System Audio Recording "
           "access in System Settings, then try again.";
  }
  return "Couldn't reach the microphone or system audio. Check your input devices, then try again.";
}

bool is_storage_error(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const audio::RecordingStorageError&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::optional<std::string> buffer_storage_error(const std::shared_ptr<audio::SampleBuffer>& buffer) {
  try {
    if (buffer) return buffer->storage_error();
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace

std::string_view to_token(CaptureStopOutcome outcome) noexcept {
  switch (outcome) {
    case CaptureStopOutcome::kStopping:
      return "stopping";
    case CaptureStopOutcome::kChecking:
      return "checking";
    case CaptureStopOutcome::kEmpty:
      return "empty";
    case CaptureStopOutcome::kProcessing:
      return "processing";
    case CaptureStopOutcome::kRecovery:
      return "recovery";
  }
  return "stopping";
}

// Worker results reach the controller through the application object: the
// relay's owner is read and cleared only on the GUI thread, so a result
// arriving after the controller is gone does nothing.
struct RecordingRelay {
  RecordingController* owner = nullptr;

  static void post(const std::shared_ptr<RecordingRelay>& relay, std::function<void(RecordingController&)> apply) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [relay, apply = std::move(apply)] {
          if (relay->owner) apply(*relay->owner);
        },
        Qt::QueuedConnection);
  }
};

struct RecordingController::SealResult {
  bool capture_finalized = false;
  std::exception_ptr seal_failure;
  bool readers_joined = true;
};

RecordingController::RecordingController(RecordingHost& host, RecordingServices services, QObject* parent)
    : QObject(parent), host_(host), services_(std::move(services)), relay_(std::make_shared<RecordingRelay>()) {
  relay_->owner = this;
}

RecordingController::~RecordingController() {
  relay_->owner = nullptr;
  for (core::BoundedThread& worker : workers_) worker.wait_for(std::chrono::seconds(30));
}

RecordingController::CheckBinding RecordingController::check_binding() {
  return CheckBinding{host_.snapshot_account_binding(), host_.cache_owner_id(),         host_.server_url(),
                      host_.protection_generation(),    host_.cache_boundary_pending(), host_.client_identity()};
}

void RecordingController::prune_workers() {
  std::erase_if(workers_, [](const core::BoundedThread& worker) { return worker.finished(); });
}

// ---- start ----------------------------------------------------------------

void RecordingController::toggle_capture() {
  // A worker owns the capture until its result is back.
  if (sealing_ || resuming_) return;
  if (!recording_ && (!host_.protection_gate_open() || host_.protection_read_only())) return;
  if (recording_ && capture_interrupted_) {
    resume_capture();
  } else if (recording_) {
    stop_capture();
  } else {
    start_capture();
  }
}

bool RecordingController::is_mic_only_capture() const {
  if (capturer_) return capturer_->source_kind() == "mic-only";
#if defined(_WIN32) || defined(__APPLE__)
  return false;
#else
  return true;
#endif
}

audio::AudioCapturer& RecordingController::ensure_capturer() {
  if (!capturer_) {
    capturer_ = services_.make_capturer ? std::shared_ptr<audio::AudioCapturer>(services_.make_capturer())
                                        : std::shared_ptr<audio::AudioCapturer>(audio::make_default_capturer());
    if (!capturer_) throw core::RuntimeError("No audio capturer is available.");
  }
  if (services_.page && services_.page->mic_only_label()) {
    services_.page->mic_only_label()->setVisible(is_mic_only_capture());
  }
  return *capturer_;
}

void RecordingController::set_status(std::string_view text) {
  if (services_.page) services_.page->status_label()->setText(q(text));
}

void RecordingController::refresh_capture_status_caption() {
  if (host_.shutdown_in_progress()) {
    set_status("Elvarin is shutting down…");
  } else if (recording_ && !capture_interrupted_) {
    set_status("Transcribing your meeting…");
  } else if (recording_) {
    // The pause text stays.
  } else if (starting_capture_ || start_cleanups_->load() > 0) {
    set_status(kStartingCaption);
  } else if (capture_check_pending()) {
    set_status(kCheckingCaption);
  } else if (host_.processing_in_flight()) {
    set_status("Your last meeting is still being transcribed. You can start transcribing another meeting.");
  }
}

bool RecordingController::start_invalidated() {
  if (!recording_ && starting_capture_ && !host_.shutdown_in_progress() && !host_.update_launch_in_progress()) {
    return false;
  }
  if (!recording_) detected_source_name_.reset();
  refresh_capture_status_caption();
  return true;
}

void RecordingController::refuse_start() { detected_source_name_.reset(); }

void RecordingController::start_capture() {
  if (!host_.protection_gate_open() || host_.protection_read_only()) return;
  const bool action_in_flight = host_.account_action_in_flight();
  // A cancelled start still cleaning up owns the capturer until it is done.
  if (recording_ || host_.shutdown_in_progress() || starting_capture_ || capture_check_pending() || action_in_flight ||
      host_.update_launch_in_progress() || worker_busy()) {
    refresh_capture_status_caption();
    if (!recording_ && action_in_flight) {
      set_status("Elvarin is busy because " + host_.busy_reason_text() + ".");
    }
    return;
  }
  starting_capture_ = true;
  struct ClearStarting {
    bool& flag;
    ~ClearStarting() { flag = false; }
  } clear_starting{starting_capture_};

  host_.refresh_access_gate();
  if (host_.content_blocked()) return refuse_start();
  if (!host_.authenticated()) {
    const bool signed_in = host_.show_login_dialog();
    if (start_invalidated()) return;
    if (!signed_in) return refuse_start();
  }
  participant_notification_confirmed_ = false;
  if (host_.participant_notification_forced()) {
    const bool confirmed = host_.confirm_participants_notified();
    if (start_invalidated()) return;
    if (!confirmed) return refuse_start();
    participant_notification_confirmed_ = true;
  }
  if (start_invalidated()) return;
  if (services_.page && services_.page->error_card()) services_.page->error_card()->hide();

  const std::optional<window_logic::AccountBinding> binding = host_.snapshot_account_binding();
  if (!binding) {
    host_.sync_auth_state();
    host_.refresh_access_gate();
    return refuse_start();
  }
  if (services_.page && services_.page->billing_limit_card()) services_.page->billing_limit_card()->hide();
  if (!admit_billing(binding)) return;
  start_journal_and_devices(*binding);
}

bool RecordingController::admit_billing(const std::optional<window_logic::AccountBinding>& binding) {
  std::function<std::optional<api::BillingState>()> reader = host_.billing_reader();
  const AccountActionResult result = host_.run_account_action(
      q(kStartTitle),
      [reader](const AccountStatusSink&) -> std::any {
        std::optional<api::BillingState> snapshot;
        if (reader) {
          try {
            snapshot = reader();
          } catch (...) {
            // A failed read never blocks recording.
            snapshot.reset();
          }
        }
        return snapshot;
      },
      false);
  if (!result.completed) {
    refuse_start();
    return false;
  }
  if (start_invalidated()) return false;
  if (host_.snapshot_account_binding() != binding || host_.content_blocked()) {
    refuse_start();
    return false;
  }
  std::optional<api::BillingState> snapshot;
  if (!result.outcome.error) {
    if (const auto* value = std::any_cast<std::optional<api::BillingState>>(&result.outcome.value)) snapshot = *value;
  }
  const std::optional<BillingStartRefusal> refusal = billing_start_refusal(snapshot, services_.support_email);
  if (!refusal) return true;
  show_billing_refusal(refusal->title, refusal->message, refusal->show_plans, binding);
  refuse_start();
  return false;
}

void RecordingController::show_billing_refusal(const std::string& title, const std::string& message, bool show_plans,
                                               const std::optional<window_logic::AccountBinding>& binding) {
  RecordPage* page = services_.page;
  if (!page || !page->billing_limit_card()) return;
  page->billing_limit_title()->setText(QString::fromStdString(title));
  page->billing_limit_label()->setText(QString::fromStdString(message));
  page->billing_plan_btn()->setVisible(show_plans);
  page->billing_limit_card()->show();
  host_.show_record_page();
  QPointer<QFrame> card = page->billing_limit_card();
  QPointer<RecordPage> guarded_page = page;
  QTimer::singleShot(0, card, [this, card, guarded_page, binding] {
    if (!card || !guarded_page || !card->isVisible() || host_.snapshot_account_binding() != binding) return;
    for (QWidget* ancestor = card->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
      if (ancestor->layout()) ancestor->layout()->activate();
    }
    guarded_page->ensureWidgetVisible(card);
  });
  QAccessibleEvent announcement(page->billing_limit_label(), QAccessible::Alert);
  QAccessible::updateAccessibility(&announcement);
}

void RecordingController::start_journal_and_devices(const window_logic::AccountBinding& binding) {
  const std::string started_at = window_logic::now_iso(*services_.wall);
  const std::string meeting_id = core::uuid7();
  const std::string recording_id = core::uuid7();
  std::shared_ptr<audio::RecordingJournalSession> session;
  try {
    audio::AudioCapturer& capturer = ensure_capturer();
    if (!services_.journals) throw audio::RecordingStorageError("The recording journal is unavailable.");
    audio::NewRecording recording;
    recording.recording_id = recording_id;
    recording.meeting_id = meeting_id;
    recording.account_id = binding.account_id;
    recording.service_url = binding.service_url;
    recording.started_at = started_at;
    recording.source_kind = std::string(capturer.source_kind());
    recording.participant_notification_confirmed = participant_notification_confirmed_;
    recording.max_duration_seconds = audio::MAX_RECORDING_SECONDS;
    session = services_.journals->create_session(recording);
    capturer.replace_buffers(session->mic(), session->loopback(),
                             std::make_shared<audio::SessionCaptureJournal>(session));

    // The cancel clean-up waits on this until the start has ended.
    auto start_ended = std::make_shared<std::promise<void>>();
    std::shared_future<void> ended = start_ended->get_future().share();
    std::shared_ptr<audio::AudioCapturer> device = capturer_;
    const AccountActionResult result = host_.run_account_action(
        q(kStartTitle),
        [device, start_ended](const AccountStatusSink&) -> std::any {
          struct Ended {
            std::promise<void>& promise;
            ~Ended() { promise.set_value(); }
          } signal{*start_ended};
          device->start();
          return {};
        },
        false);
    if (!result.completed) {
      refuse_start();
      spawn_start_cancel(std::move(ended), std::move(session));
      return;
    }
    if (result.outcome.error) std::rethrow_exception(result.outcome.error);
    storage::AbandonedMeetingQueue(services_.data_folder, *services_.wall)
        .enqueue(meeting_id, binding.account_id, binding.service_url, std::nullopt,
                 services_.journals->retention_seconds());
  } catch (...) {
    fail_start(std::current_exception(), session);
    return;
  }
  commit_start(std::move(session), meeting_id, started_at);
}

void RecordingController::spawn_start_cancel(std::shared_future<void> start_ended,
                                             std::shared_ptr<audio::RecordingJournalSession> session) {
  start_cleanups_->fetch_add(1);
  std::shared_ptr<audio::AudioCapturer> capturer = capturer_;
  std::shared_ptr<std::atomic<int>> cleanups = start_cleanups_;
  prune_workers();
  workers_.emplace_back("elvarin-capture-start-cancel", [start_ended, capturer, session, cleanups] {
    // Stopping while start still opens devices could leave one open.
    start_ended.wait();
    try {
      capturer->stop();
    } catch (...) {
    }
    try {
      capturer->release_buffers();
    } catch (...) {
    }
    try {
      if (session) session->discard();
    } catch (...) {
      // The journal stays for the recovery offer.
    }
    cleanups->fetch_sub(1);
  });
}

void RecordingController::fail_start(const std::exception_ptr& failure,
                                     const std::shared_ptr<audio::RecordingJournalSession>& session) {
  detected_source_name_.reset();
  if (capturer_) {
    try {
      capturer_->stop();
    } catch (...) {
    }
  }
  if (session) {
    try {
      session->discard();
    } catch (...) {
    }
  }
  detach_capture_buffers();
  if (is_storage_error(failure)) {
    show_error("Couldn't start crash-safe transcription. Check free disk space and " +
                   std::string(window_logic::credential_store_name(services_.platform)) + ", then try again.",
               failure_trace(failure));
  } else {
    show_error(device_failure_text(services_.platform), failure_trace(failure));
  }
}

void RecordingController::commit_start(std::shared_ptr<audio::RecordingJournalSession> session,
                                       const std::string& meeting_id, const std::string& started_at) {
  active_journal_ = std::move(session);
  recording_ = true;
  Q_EMIT recording_changed(true);
  outcome_.reset();
  capture_interrupted_ = false;
  reset_safety();
  elapsed_ = 0.0;
  started_at_ = started_at;
  live_clock_reliable_ = true;
  meeting_id_ = meeting_id;

  if (RecordPage* page = services_.page) {
    page->record_button()->set_recording(true);
    page->rec_chip()->start();
    page->timer_label()->setText(QStringLiteral("00:00:00"));
    page->status_label()->setText(q(kRecordingStatus));
    page->steps()->hide();
  }
  host_.set_tray_record_text("Stop Transcribing");
  if (host_.steps_bound()) {
    host_.unbind_steps();
    host_.show_toast("Still transcribing your last meeting — it will appear in History when it's done.", 4200);
  }
  if (RecordingOverlay* overlay = host_.overlay()) {
    try {
      overlay->start_recording(QString::fromStdString(detected_source_name_.value_or("Transcribing meeting")),
                               !is_mic_only_capture());
    } catch (...) {
    }
  }
  detected_source_name_.reset();
  if (services_.level_timer) services_.level_timer->start();
  if (services_.clock_timer) services_.clock_timer->start();
  host_.start_live_transcription(*capturer_, started_at);
}

// ---- ticks ----------------------------------------------------------------

double RecordingController::read_captured_seconds() {
  if (services_.captured_seconds) return services_.captured_seconds(*capturer_);
  return std::max(capturer_->mic()->duration_seconds().count(), capturer_->loopback()->duration_seconds().count());
}

bool RecordingController::read_limit_reached() {
  try {
    if (services_.limit_reached) return services_.limit_reached(*capturer_);
    return capturer_->mic()->limit_reached() || capturer_->loopback()->limit_reached();
  } catch (...) {
    return false;
  }
}

void RecordingController::poll_levels() {
  if (!capturer_ || !recording_ || capture_interrupted_) return;
  audio::CaptureLevels levels;
  try {
    levels = capturer_->levels();
  } catch (...) {
    level_read_failed_ = true;
    return;
  }
  if (!std::isfinite(levels.mic) || !std::isfinite(levels.loopback)) {
    level_read_failed_ = true;
    return;
  }
  audio_peak_since_safety_tick_ = std::max({audio_peak_since_safety_tick_, levels.mic, levels.loopback});
  if (RecordPage* page = services_.page) {
    page->mic_meter()->set_level(levels.mic);
    page->sys_meter()->set_level(levels.loopback);
  }
  if (RecordingOverlay* overlay = host_.overlay()) overlay->set_levels(levels.mic, levels.loopback);
}

void RecordingController::tick_clock() {
  if (capturer_) {
    if (!recording_) return;
    try {
      elapsed_ = read_captured_seconds();
    } catch (...) {
      return;
    }
  } else {
    elapsed_ += 0.25;
  }
  const QString text = QString::fromStdString(window_logic::format_elapsed(elapsed_));
  if (services_.page) services_.page->timer_label()->setText(text);
  if (RecordingOverlay* overlay = host_.overlay()) overlay->set_elapsed(text);

  if (capturer_ && live_clock_reliable_) {
    std::int64_t dropped = 0;
    try {
      if (services_.dropped_gap_samples) dropped = services_.dropped_gap_samples(*capturer_);
    } catch (...) {
      dropped = 0;
    }
    if (dropped > kUnreliableGapSamples) {
      live_clock_reliable_ = false;
      host_.mark_live_clock_unreliable();
      host_.render_live_dialog();
    }
  }

  if (!recording_ || capture_interrupted_ || !capturer_) return;
  std::optional<std::string> reason;
  try {
    reason = capturer_->interruption_reason();
  } catch (...) {
    reason = std::string(kUnverifiedStream);
  }
  if (reason && !reason->empty()) {
    // The journal failing closes the recording; a device hiccup only pauses it.
    if (buffer_storage_error(capturer_->mic()) || buffer_storage_error(capturer_->loopback())) {
      stop_for(StopReason::kStorage);
    } else {
      mark_capture_interrupted(*reason);
    }
    return;
  }

  const bool hard_limit = read_limit_reached();
  // Levels that could not be read are unknown: never silence that may erase.
  const double level = level_read_failed_
                           ? std::max(audio_peak_since_safety_tick_, audio::RecordingSafetyMonitor::AUDIO_LEVEL_FLOOR)
                           : audio_peak_since_safety_tick_;
  const audio::RecordingSafetyEvaluation evaluation =
      safety_monitor_.evaluate(audio::Seconds(elapsed_), level, hard_limit);
  audio_peak_since_safety_tick_ = 0.0;
  level_read_failed_ = false;
  switch (evaluation.decision) {
    case audio::RecordingSafetyDecision::STOP_BECAUSE_NO_AUDIO:
      stop_capture_without_detected_audio();
      return;
    case audio::RecordingSafetyDecision::STOP_AFTER_SUSTAINED_SILENCE:
      stop_for(StopReason::kSilence);
      return;
    case audio::RecordingSafetyDecision::STOP_AT_HARD_LIMIT:
      stop_for(StopReason::kHardLimit);
      return;
    case audio::RecordingSafetyDecision::CONTINUE:
      break;
  }
  if (evaluation.show_silence_warning != silence_warning_) {
    silence_warning_ = evaluation.show_silence_warning;
    set_status(silence_warning_ ? "No audio detected recently. Check the microphone if this is unexpected."
                                : kRecordingStatusShort);
  }
}

// ---- interruption and resume -------------------------------------------------

void RecordingController::mark_capture_interrupted(const std::string& reason) {
  if (!recording_ || capture_interrupted_) return;
  capture_interrupted_ = true;
  live_clock_reliable_ = false;
  host_.mark_live_clock_unreliable();
  audio_peak_since_safety_tick_ = 0.0;
  if (services_.level_timer) services_.level_timer->stop();
  reset_meters();
  if (services_.page) {
    services_.page->record_button()->set_interrupted(true);
    services_.page->rec_chip()->stop();
  }
  host_.set_tray_record_text("Resume Transcribing");
  if (RecordingOverlay* overlay = host_.overlay()) overlay->set_interrupted();
  set_status("Transcription paused — " + reason +
             " Your captured audio is safe in encrypted recovery storage. Close the other audio app if needed, then "
             "choose Resume Transcribing—or choose Stop to process what was captured.");
  host_.render_live_dialog();
}

void RecordingController::resume_capture() {
  if (!recording_ || !capture_interrupted_ || !capturer_ || resuming_ || sealing_) return;
  if (services_.page) services_.page->record_button()->setEnabled(false);
  set_status("Reconnecting to the microphone…");
  resuming_ = true;
  std::shared_ptr<audio::AudioCapturer> capturer = capturer_;
  std::shared_ptr<RecordingRelay> relay = relay_;
  prune_workers();
  workers_.emplace_back("elvarin-capture-resume", [capturer, relay] {
    bool resumed = false;
    std::string details;
    try {
      capturer->restart();
      resumed = true;
    } catch (...) {
      details = failure_trace(std::current_exception());
    }
    RecordingRelay::post(relay,
                         [resumed, details](RecordingController& owner) { owner.resume_finished(resumed, details); });
  });
}

void RecordingController::resume_finished(bool resumed, const std::string& details) {
  resuming_ = false;
  if (services_.page) services_.page->record_button()->setEnabled(true);
  if (!recording_) {
    Q_EMIT resume_settled(false);
    return;
  }
  if (!resumed) {
    set_status(
        "Transcription paused — couldn't resume. Close any app using exclusive audio, check the selected input "
        "device, then choose Resume Transcribing again—or choose Stop to process what was captured.");
    show_error("Couldn't resume transcription. Your captured audio is still safe in encrypted recovery storage.",
               details);
    Q_EMIT resume_settled(false);
    return;
  }
  capture_interrupted_ = false;
  audio_peak_since_safety_tick_ = 0.0;
  if (services_.page) {
    services_.page->record_button()->set_interrupted(false);
    services_.page->rec_chip()->start();
  }
  host_.set_tray_record_text("Stop Transcribing");
  if (RecordingOverlay* overlay = host_.overlay()) overlay->set_recording_resumed();
  set_status("Transcription resumed. New audio is being added to this meeting.");
  if (services_.level_timer) services_.level_timer->start();
  host_.render_live_dialog();
  Q_EMIT resume_settled(true);
}

// ---- stop -----------------------------------------------------------------

bool RecordingController::stop_capture() { return stop_for(StopReason::kUser); }

bool RecordingController::stop_for(StopReason reason) {
  if (!recording_ || sealing_ || resuming_) return false;
  outcome_ = CaptureStopOutcome::kStopping;
  if (services_.level_timer) services_.level_timer->stop();
  if (services_.clock_timer) services_.clock_timer->stop();
  reset_meters();
  recording_ = false;
  Q_EMIT recording_changed(false);
  capture_interrupted_ = false;
  reset_safety();
  if (services_.page) {
    services_.page->record_button()->set_recording(false);
    services_.page->rec_chip()->stop();
    services_.page->record_button()->setEnabled(false);
  }
  host_.set_tray_record_text("Start Transcribing");
  if (RecordingOverlay* overlay = host_.overlay()) overlay->stop_recording();
  host_.render_live_dialog();
  // The live worker is one of the readers the seal worker waits for.
  host_.stop_live_transcription();

  sealing_ = true;
  auto result = std::make_shared<SealResult>();
  std::shared_ptr<audio::AudioCapturer> capturer = capturer_;
  std::shared_ptr<audio::RecordingJournalSession> journal = active_journal_;
  std::shared_ptr<RecordingRelay> relay = relay_;
  const double join_seconds = services_.reader_join_seconds;
  prune_workers();
  workers_.emplace_back("elvarin-capture-seal", [result, capturer, journal, relay, join_seconds, reason] {
    if (capturer) {
      try {
        capturer->stop();
        result->capture_finalized = true;
      } catch (...) {
      }
    }
    if (journal) {
      try {
        journal->seal();
      } catch (...) {
        result->seal_failure = std::current_exception();
      }
      if (!result->seal_failure && capturer) {
        try {
          // Raises when a reader is still there at the bound.
          const auto gates = journal->reader_cancellation(audio::Seconds(join_seconds));
          result->readers_joined = true;
        } catch (...) {
          result->readers_joined = false;
        }
      }
    }
    RecordingRelay::post(relay, [result, reason](RecordingController& owner) { owner.seal_finished(result, reason); });
  });
  return false;
}

void RecordingController::seal_finished(const std::shared_ptr<SealResult>& result, StopReason reason) {
  sealing_ = false;
  if (services_.page) services_.page->record_button()->setEnabled(true);
  if (result->seal_failure) {
    outcome_ = CaptureStopOutcome::kRecovery;
    set_status(kRecoveryStatus);
    host_.render_live_dialog();
    show_error(
        "Elvarin stopped transcribing because encrypted audio could not be safely finalized. The authenticated "
        "durable prefix was kept for recovery.",
        seal_failure_details(result->seal_failure));
    active_journal_.reset();
    detach_capture_buffers();
    host_.schedule_recovery_offer(kRecoveryOfferDelayMs);
    return settle_stop(false, reason);
  }
  if (!capturer_) {
    outcome_ = CaptureStopOutcome::kEmpty;
    set_status("Nothing was captured.");
    host_.render_live_dialog();
    return settle_stop(false, reason);
  }
  const auto keep_for_recovery = [this] {
    std::shared_ptr<audio::RecordingJournalSession> journal = std::move(active_journal_);
    active_journal_.reset();
    outcome_ = CaptureStopOutcome::kRecovery;
    set_status(kRecoveryStatus);
    host_.retain_busy_recording(std::move(journal));
    detach_capture_buffers();
    host_.render_live_dialog();
  };
  if (!result->readers_joined) {
    keep_for_recovery();
    return settle_stop(false, reason);
  }
  std::optional<audio::CapturedAudio> audio;
  try {
    std::shared_ptr<audio::CaptureJournal> port;
    if (active_journal_) port = std::make_shared<audio::SessionCaptureJournal>(active_journal_);
    audio = audio::CapturedAudio::take_from(*capturer_, std::move(port));
  } catch (...) {
    // A capturer still running keeps its buffers: the sealed journal waits
    // for recovery.
    keep_for_recovery();
    return settle_stop(false, reason);
  }
  if (!result->capture_finalized) return settle_stop(finish_capture_check(std::move(*audio), std::nullopt), reason);

  outcome_ = CaptureStopOutcome::kChecking;
  set_status(kCheckingCaption);
  if (services_.page) services_.page->record_button()->setEnabled(false);
  const CheckBinding binding = check_binding();
  const std::optional<std::string> meeting_id = meeting_id_;
  const std::shared_ptr<audio::RecordingJournalSession> journal = active_journal_;
  const audio::AudioCapturer* capturer = capturer_.get();
  auto holder = std::make_shared<CaptureCheck*>(nullptr);
  auto deliver = [this, guard = QPointer<RecordingController>(this), holder, binding, meeting_id, journal, capturer,
                  reason](std::shared_ptr<CaptureCheckAudio> checked, std::optional<std::string> message) {
    if (!guard || capture_check_ != *holder) return;
    capture_check_ = nullptr;
    if (services_.page) services_.page->record_button()->setEnabled(true);
    const bool stale = check_binding() != binding || meeting_id_ != meeting_id || active_journal_ != journal ||
                       capturer_.get() != capturer || recording_ || host_.shutdown_in_progress();
    if (stale) {
      // The sealed journal stays on disk for its own account's recovery offer.
      Q_EMIT stop_settled();
      return;
    }
    auto taken = std::static_pointer_cast<CapturedCheckAudio>(checked);
    settle_stop(finish_capture_check(taken->audio(), message), reason);
  };
  auto* check = new CaptureCheck(std::make_shared<CapturedCheckAudio>(std::move(*audio)), empty_capture_reason,
                                 std::move(deliver), services_.check_options);
  *holder = check;
  capture_check_ = check;
  check->start();
}

bool RecordingController::finish_capture_check(audio::CapturedAudio audio, const std::optional<std::string>& message) {
  outcome_ = CaptureStopOutcome::kStopping;
  if (message) {
    bool erased = false;
    try {
      if (audio.recording_id() && services_.journals) {
        services_.journals->discard(*audio.recording_id());
      } else {
        audio.mic()->zero();
        audio.loopback()->zero();
      }
      erased = true;
    } catch (...) {
      // An erase that failed processes the recording like any other.
    }
    if (erased) {
      active_journal_.reset();
      if (meeting_id_) record_cleanup_intent(*meeting_id_, 0.0, true);
      outcome_ = CaptureStopOutcome::kEmpty;
      set_status(*message);
      host_.render_live_dialog();
      live_clock_reliable_ = true;
      host_.schedule_sync();
      return false;
    }
  }
  RecordingHandOff hand_off{std::move(audio), active_journal_, meeting_id_.value_or(std::string()),
                            started_at_.value_or(std::string()), participant_notification_confirmed_};
  const bool began = host_.begin_processing(std::move(hand_off));
  if (began) {
    outcome_ = CaptureStopOutcome::kProcessing;
  } else if (outcome_ == CaptureStopOutcome::kStopping) {
    outcome_ = CaptureStopOutcome::kRecovery;
    set_status(kRecoveryStatus);
  }
  host_.render_live_dialog();
  live_clock_reliable_ = true;
  return began;
}

void RecordingController::settle_stop(bool processing_began, StopReason reason) {
  const QString status = services_.page ? services_.page->status_label()->text() : QString();
  const auto toast = [&](std::string_view processing, int duration) {
    if (processing_began) {
      host_.show_toast(std::string(processing), duration);
    } else {
      host_.show_toast(status.toStdString(), kStopToastMs);
    }
  };
  switch (reason) {
    case StopReason::kUser:
      break;
    case StopReason::kStorage:
      toast(
          "Transcription stopped because secure storage could not keep up. Elvarin is processing the durable "
          "encrypted prefix.",
          kStopToastMs);
      break;
    case StopReason::kSilence:
      toast("Elvarin stopped after 10 minutes with no audio and is transcribing the meeting now.", kProcessingToastMs);
      break;
    case StopReason::kHardLimit:
      toast("The 2-hour safety limit was reached. Elvarin stopped capturing audio and is transcribing the meeting now.",
            kProcessingToastMs);
      break;
  }
  Q_EMIT stop_settled();
}

void RecordingController::stop_capture_without_detected_audio() {
  if (!recording_) return;
  const std::optional<std::string> meeting_id = meeting_id_;
  if (services_.level_timer) services_.level_timer->stop();
  if (services_.clock_timer) services_.clock_timer->stop();
  reset_meters();
  recording_ = false;
  Q_EMIT recording_changed(false);
  capture_interrupted_ = false;
  if (services_.page) {
    services_.page->record_button()->set_recording(false);
    services_.page->rec_chip()->stop();
  }
  host_.set_tray_record_text("Start Transcribing");
  if (RecordingOverlay* overlay = host_.overlay()) overlay->stop_recording();
  host_.stop_live_transcription();

  const auto forget = [this] {
    active_journal_.reset();
    live_clock_reliable_ = true;
    reset_safety();
    started_at_.reset();
    meeting_id_.reset();
    participant_notification_confirmed_ = false;
  };
  if (capturer_) {
    try {
      capturer_->stop();
    } catch (...) {
    }
    bool joined = true;
    if (active_journal_) {
      try {
        const auto gates = active_journal_->reader_cancellation(audio::Seconds(services_.reader_join_seconds));
        joined = true;
      } catch (...) {
        joined = false;
      }
    }
    if (!joined) {
      std::shared_ptr<audio::RecordingJournalSession> journal = active_journal_;
      active_journal_.reset();
      host_.retain_busy_recording(std::move(journal));
      detach_capture_buffers();
      return;
    }
    // Zeroing a journal channel erases the whole journal.
    for (const std::shared_ptr<audio::SampleBuffer>& buffer : {capturer_->mic(), capturer_->loopback()}) {
      try {
        buffer->zero();
      } catch (...) {
      }
    }
    detach_capture_buffers();
  }
  forget();
  if (meeting_id) record_cleanup_intent(*meeting_id, 0.0, true);
  set_status("Transcription stopped because no audio was detected.");
  show_error(
      "Transcription stopped after 2 minutes because no audio was detected. Check your microphone connection, then "
      "try again.",
      "The silent encrypted audio journal was securely discarded.");
  host_.schedule_sync();
  Q_EMIT stop_settled();
}

// ---- helpers ----------------------------------------------------------------

void RecordingController::detach_capture_buffers() {
  if (!capturer_) return;
  try {
    capturer_->release_buffers();
  } catch (...) {
  }
}

void RecordingController::record_cleanup_intent(const std::string& meeting_id, double grace_seconds, bool expedite) {
  const std::optional<std::string> account_id = host_.cache_owner_id();
  if (!account_id || account_id->empty()) return;
  try {
    storage::AbandonedMeetingQueue queue(services_.data_folder, *services_.wall);
    const std::string server_url = host_.server_url();
    queue.enqueue(meeting_id, *account_id, server_url, std::nullopt, grace_seconds);
    if (expedite) queue.expedite(meeting_id, *account_id, server_url);
  } catch (...) {
    // The next sync's shell check covers a meeting left behind.
  }
}

void RecordingController::reset_safety() {
  safety_monitor_.reset();
  audio_peak_since_safety_tick_ = 0.0;
  level_read_failed_ = false;
  silence_warning_ = false;
}

void RecordingController::reset_meters() {
  if (!services_.page) return;
  services_.page->mic_meter()->reset();
  services_.page->sys_meter()->reset();
}

void RecordingController::show_error(const std::string& message, const std::string& details) {
  if (services_.page) services_.page->show_error(QString::fromStdString(message), QString::fromStdString(details));
}

}  // namespace elvarin::ui
