// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/recording/recording_controller.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "audio/capture/default_capturer.h"
#include "core/error.h"
#include "storage/cleanup_queue.h"
#include "ui/record/rec_chip.h"
#include "ui/record/record_page.h"
#include "ui/record/recording_overlay.h"
#include "ui/window/recording/recording_controller_parts.h"
#include "ui/window/recording/recording_scan.h"
#include "ui_kit/widgets/level_meter.h"
#include "ui_kit/widgets/record_button.h"
#include "window_logic/clock_text.h"

namespace elvarin::ui {

namespace {

constexpr std::string_view kStartingCaption = "Starting transcription…";
constexpr std::string_view kUnverifiedStream = "Elvarin couldn't verify the microphone stream.";
constexpr std::int64_t kUnreliableGapSamples = 16000;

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
  if (services_.page) services_.page->status_label()->setText(to_qstring(text));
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

void RecordingController::drop_stale_capture_check() {
  if (!capture_check_pending() || !capture_check_binding_ || *capture_check_binding_ == check_binding()) return;
  // The delivery finds another check (none) and does nothing; the sealed
  // journal stays for its own account's recovery offer.
  capture_check_ = nullptr;
  capture_check_binding_.reset();
  if (services_.page) services_.page->record_button()->setEnabled(true);
  Q_EMIT stop_settled();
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
    stop_after_resume_.reset();
    Q_EMIT resume_settled(false);
    return;
  }
  if (const std::optional<StopReason> stop = std::exchange(stop_after_resume_, std::nullopt)) {
    // Stop was asked for meanwhile: it wins over what the resume would show.
    Q_EMIT resume_settled(resumed);
    stop_for(*stop);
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
  host_.reconcile_error_card_actions();
}

}  // namespace elvarin::ui
