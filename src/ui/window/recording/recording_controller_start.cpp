// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The start of a recording: the gate chain, billing admission, the journal
// before the devices, the cancelled start's clean-up and the commit.
#include <QAccessible>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTimer>
#include <any>
#include <future>

#include "audio/capture/journal_ports.h"
#include "audio/journal/journal_errors.h"
#include "audio/journal/recording_journal_manager.h"
#include "audio/journal/recording_journal_session.h"
#include "core/uuid7.h"
#include "storage/cleanup_queue.h"
#include "ui/record/rec_chip.h"
#include "ui/record/record_page.h"
#include "ui/record/recording_overlay.h"
#include "ui/window/recording/recording_billing.h"
#include "ui/window/recording/recording_controller_parts.h"
#include "ui/window/recording/recording_scan.h"
#include "ui_kit/widgets/processing_steps.h"
#include "ui_kit/widgets/record_button.h"
#include "window_logic/clock_text.h"

namespace elvarin::ui {

namespace {

constexpr std::string_view kStartTitle = "Starting Transcription…";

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

}  // namespace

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
      to_qstring(kStartTitle),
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
        to_qstring(kStartTitle),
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
    page->status_label()->setText(to_qstring(kRecordingStatus));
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

}  // namespace elvarin::ui
