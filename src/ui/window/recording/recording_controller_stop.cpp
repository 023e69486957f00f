// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The end of a recording: Stop's seal worker, the stop-time check and its
// outcome, and the safety stop that erases a recording without audio.
#include <QLabel>
#include <QPushButton>

#include "audio/capture/journal_ports.h"
#include "audio/journal/recording_journal_manager.h"
#include "audio/journal/recording_journal_session.h"
#include "ui/record/rec_chip.h"
#include "ui/record/record_page.h"
#include "ui/record/recording_overlay.h"
#include "ui/window/recording/recording_controller_parts.h"
#include "ui/window/recording/recording_scan.h"
#include "ui_kit/widgets/record_button.h"

namespace elvarin::ui {

namespace {

constexpr int kStopToastMs = 7000;
constexpr int kProcessingToastMs = 6000;

}  // namespace

bool RecordingController::stop_capture() { return stop_for(StopReason::kUser); }

bool RecordingController::stop_for(StopReason reason) {
  if (!recording_ || sealing_) return false;
  if (resuming_) {
    // The resume worker holds the capturer: the Stop runs once it is back.
    if (!stop_after_resume_) stop_after_resume_ = reason;
    return false;
  }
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
      // The sealed journal stays on disk for its own account's recovery
      // offer, which lists it once this recording lets go of it.
      if (active_journal_ == journal && !recording_) active_journal_.reset();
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
  capture_check_binding_ = binding;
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
  // Processing took the journal, or it stays on disk for recovery: either
  // way it is no longer this recording's.
  active_journal_.reset();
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

}  // namespace elvarin::ui
