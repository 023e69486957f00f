// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/window/recording/recording_controller.h"

namespace elvarin::bench {

// A recording host that answers as a quiet, signed-in, open window would.
class OpenRecordingHost final : public ui::RecordingHost {
 public:
  bool protection_gate_open() override { return true; }
  bool protection_read_only() override { return false; }
  bool content_blocked() override { return false; }
  bool authenticated() override { return true; }
  std::optional<window_logic::AccountBinding> snapshot_account_binding() override {
    return window_logic::AccountBinding{"acct-bench", "https://svc.example"};
  }
  std::optional<std::string> cache_owner_id() override { return "acct-bench"; }
  std::string server_url() override { return "https://svc.example"; }
  void reconcile_error_card_actions() override {}
  ui::AccountActionResult run_account_action(const QString&, ui::AccountAction action, bool) override {
    ui::AccountActionResult result;
    result.completed = true;
    result.outcome.value = action({});
    return result;
  }
  // The rest answer as a quiet window would.
  bool shutdown_in_progress() override { return false; }
  bool update_launch_in_progress() override { return false; }
  bool account_action_in_flight() override { return false; }
  std::string busy_reason_text() override { return {}; }
  void refresh_access_gate() override {}
  bool show_login_dialog() override { return false; }
  bool participant_notification_forced() override { return false; }
  bool confirm_participants_notified() override { return false; }
  void sync_auth_state() override {}
  std::uint64_t protection_generation() override { return 0; }
  bool cache_boundary_pending() override { return false; }
  const void* client_identity() override { return nullptr; }
  std::function<std::optional<api::BillingState>()> billing_reader() override { return {}; }
  void show_record_page() override {}
  bool processing_in_flight() override { return false; }
  bool steps_bound() override { return false; }
  void unbind_steps() override {}
  bool begin_processing(ui::RecordingHandOff) override { return false; }
  void start_live_transcription(audio::AudioCapturer&, const std::string&) override {}
  void stop_live_transcription() override {}
  void render_live_dialog() override {}
  void mark_live_clock_unreliable() override {}
  void retain_busy_recording(std::shared_ptr<audio::RecordingJournalSession>) override {}
  void schedule_recovery_offer(int) override {}
  void show_toast(const std::string&, int) override {}
  void set_tray_record_text(const std::string&) override {}
  void schedule_sync() override {}
  ui::RecordingOverlay* overlay() override { return nullptr; }
};

// A timer that never fires: the benchmark drives the ticks itself.
class NullTimer final : public ui::WindowTimer {
 public:
  void start() override {}
  void stop() override {}
  bool active() const override { return false; }
  std::chrono::milliseconds interval() const override { return std::chrono::milliseconds(100); }
};

}  // namespace elvarin::bench
