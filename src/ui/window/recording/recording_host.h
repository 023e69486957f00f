// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/wire/billing_state.h"
#include "audio/capture/audio_capturer.h"
#include "ui/window/account/account_action_runner.h"
#include "window_logic/account_binding.h"

namespace elvarin::audio {
class RecordingJournalSession;
}

namespace elvarin::ui {

class RecordingOverlay;

// What a Stop hands the processing road: the taken audio and the meeting
// it belongs to.
struct RecordingHandOff {
  audio::CapturedAudio audio;
  std::shared_ptr<audio::RecordingJournalSession> journal;
  std::string meeting_id;
  std::string started_at;
  bool participant_notification_confirmed = false;
};

// What the recording controller needs of the window. Every hook is the
// window's to answer: a composition that leaves one out does not build.
// GUI thread only.
class RecordingHost {
 public:
  virtual ~RecordingHost() = default;

  // Gates.
  virtual bool protection_gate_open() = 0;
  virtual bool protection_read_only() = 0;
  virtual bool shutdown_in_progress() = 0;
  virtual bool update_launch_in_progress() = 0;
  // An interactive account action is in flight (its cancel event is set).
  virtual bool account_action_in_flight() = 0;
  virtual std::string busy_reason_text() = 0;
  virtual void refresh_access_gate() = 0;
  virtual bool content_blocked() = 0;
  virtual bool authenticated() = 0;
  // The sign-in dialog; true when someone signed in.
  virtual bool show_login_dialog() = 0;
  virtual bool participant_notification_forced() = 0;
  // The participants question; true only for Yes.
  virtual bool confirm_participants_notified() = 0;
  virtual std::optional<window_logic::AccountBinding> snapshot_account_binding() = 0;
  virtual void sync_auth_state() = 0;
  // What else a stop-time check is bound to: the protection generation, a
  // pending cache boundary and the identity of the window's client.
  virtual std::uint64_t protection_generation() = 0;
  virtual bool cache_boundary_pending() = 0;
  virtual const void* client_identity() = 0;
  // Made on the GUI thread (a clone of the window's client with a 5 s
  // time-out), run on the action's worker; null: no read (the start is
  // admitted).
  virtual std::function<std::optional<api::BillingState>()> billing_reader() = 0;
  // The window's interactive account action (progress dialog, Cancel,
  // nested loop); (false, none) when none can run.
  virtual AccountActionResult run_account_action(const QString& title, AccountAction action, bool pass_status_sink) = 0;
  virtual void show_record_page() = 0;
  // The configured account and service for cleanup intents.
  virtual std::optional<std::string> cache_owner_id() = 0;
  virtual std::string server_url() = 0;

  // Processing road (Stop-time pipeline). A pipeline in flight, whether one
  // drives the steps card, and the hand-over; begin_processing answers
  // whether an entry took the recording.
  virtual bool processing_in_flight() = 0;
  virtual bool steps_bound() = 0;
  virtual void unbind_steps() = 0;
  virtual bool begin_processing(RecordingHandOff hand_off) = 0;

  // Live captions: the start's live state and worker over the capturer,
  // the stop event with the live card hidden, the dialog's re-render, and
  // the live clock turning to offsets.
  virtual void start_live_transcription(audio::AudioCapturer& capturer, const std::string& started_at) = 0;
  virtual void stop_live_transcription() = 0;
  virtual void render_live_dialog() = 0;
  virtual void mark_live_clock_unreliable() = 0;

  // Recovery road: a journal whose readers stayed busy, and the offer.
  virtual void retain_busy_recording(std::shared_ptr<audio::RecordingJournalSession> journal) = 0;
  virtual void schedule_recovery_offer(int delay_ms) = 0;

  // The error card just shown: its Retry, Discard and Dismiss follow its
  // Retry target.
  virtual void reconcile_error_card_actions() = 0;

  // Window surfaces.
  virtual void show_toast(const std::string& text, int duration_ms) = 0;
  virtual void set_tray_record_text(const std::string& text) = 0;
  virtual void schedule_sync() = 0;
  // Null: no overlay (the accepted quit deleted it).
  virtual RecordingOverlay* overlay() = 0;
};

}  // namespace elvarin::ui
