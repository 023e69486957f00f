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

// What the recording controller needs of the window. Every default is the
// closed answer: the protection gate closed, content blocked, nobody signed
// in, no billing read, no account action run, no processing begun.
// GUI thread only.
class RecordingHost {
 public:
  virtual ~RecordingHost() = default;

  // Gates.
  virtual bool protection_gate_open() { return false; }
  virtual bool protection_read_only() { return true; }
  virtual bool shutdown_in_progress() { return false; }
  virtual bool update_launch_in_progress() { return false; }
  // An interactive account action is in flight (its cancel event is set).
  virtual bool account_action_in_flight() { return false; }
  virtual std::string busy_reason_text() { return {}; }
  virtual void refresh_access_gate() {}
  virtual bool content_blocked() { return true; }
  virtual bool authenticated() { return false; }
  // The sign-in dialog; true when someone signed in.
  virtual bool show_login_dialog() { return false; }
  virtual bool participant_notification_forced() { return false; }
  // The participants question; true only for Yes.
  virtual bool confirm_participants_notified() { return false; }
  virtual std::optional<window_logic::AccountBinding> snapshot_account_binding() { return std::nullopt; }
  virtual void sync_auth_state() {}
  // What else a stop-time check is bound to: the protection generation, a
  // pending cache boundary and the identity of the window's client.
  virtual std::uint64_t protection_generation() { return 0; }
  virtual bool cache_boundary_pending() { return false; }
  virtual const void* client_identity() { return nullptr; }
  // Made on the GUI thread (a clone of the window's client with a 5 s
  // time-out), run on the action's worker; null: no read (the start is
  // admitted).
  virtual std::function<std::optional<api::BillingState>()> billing_reader() { return {}; }
  // The window's interactive account action (progress dialog, Cancel,
  // nested loop); (false, none) when none can run.
  virtual AccountActionResult run_account_action(const QString& title, AccountAction action, bool pass_status_sink) {
    (void)title;
    (void)action;
    (void)pass_status_sink;
    return {};
  }
  virtual void show_record_page() {}
  // The configured account and service for cleanup intents.
  virtual std::optional<std::string> cache_owner_id() { return std::nullopt; }
  virtual std::string server_url() { return {}; }

  // Processing road (Stop-time pipeline). A pipeline in flight, whether one
  // drives the steps card, and the hand-over; begin_processing answers
  // whether an entry took the recording.
  virtual bool processing_in_flight() { return false; }
  virtual bool steps_bound() { return false; }
  virtual void unbind_steps() {}
  virtual bool begin_processing(RecordingHandOff hand_off) {
    (void)hand_off;
    return false;
  }

  // Live captions: the start's live state and worker over the capturer,
  // the stop event with the live card hidden, the dialog's re-render, and
  // the live clock turning to offsets.
  virtual void start_live_transcription(audio::AudioCapturer& capturer, const std::string& started_at) {
    (void)capturer;
    (void)started_at;
  }
  virtual void stop_live_transcription() {}
  virtual void render_live_dialog() {}
  virtual void mark_live_clock_unreliable() {}

  // Recovery road: a journal whose readers stayed busy, and the offer.
  virtual void retain_busy_recording(std::shared_ptr<audio::RecordingJournalSession> journal) { (void)journal; }
  virtual void schedule_recovery_offer(int delay_ms) { (void)delay_ms; }

  // The error card just shown: its Retry, Discard and Dismiss follow its
  // Retry target.
  virtual void reconcile_error_card_actions() = 0;

  // Window surfaces.
  virtual void show_toast(const std::string& text, int duration_ms) {
    (void)text;
    (void)duration_ms;
  }
  virtual void set_tray_record_text(const std::string& text) { (void)text; }
  virtual void schedule_sync() {}
  virtual RecordingOverlay* overlay() { return nullptr; }
};

}  // namespace elvarin::ui
