// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/journal/recovery_entry.h"
#include "core/json/json.h"
#include "window_logic/account_binding.h"

namespace elvarin::audio {
class DeferredRecoveredAudioCapturer;
}
namespace elvarin::storage {
class MeetingStore;
}

namespace elvarin::ui {

// What the recovery of kept recordings needs of the window. Every default is
// the closed answer: no account, the protection gate closed, no readers
// joined, nothing shown. GUI thread.
class RecordingRecoveryHost {
 public:
  virtual ~RecordingRecoveryHost() = default;

  // Admission.
  virtual std::optional<window_logic::AccountBinding> account_binding() { return std::nullopt; }
  // An accepted shutdown or an update launch is under way.
  virtual bool shutting_down() { return false; }
  virtual bool credential_vault_failure_latched() { return false; }
  virtual bool content_blocked() { return false; }
  // The protection gate is open and the account writable.
  virtual bool protection_gate_writable() { return false; }
  // A recording runs or is starting.
  virtual bool recording_active() { return false; }
  // Account work other than stop-time processing holds the boundary.
  virtual bool account_boundary_busy() { return false; }
  // The active journal's recording id and those of every in-flight and
  // parked processing entry: never listed.
  virtual std::vector<std::string> recording_ids_in_use() { return {}; }
  // The configuration's organisation transcript retention in days, or null.
  virtual core::json::Value transcript_retention_days() { return core::json::Value(nullptr); }

  // The live-caption worker is stopped and its thread ended by the
  // deadline; true when nothing of the recording was reading.
  virtual bool stop_live_caption_readers(std::chrono::steady_clock::time_point deadline) {
    (void)deadline;
    return false;
  }
  // The local meeting store, read and written only on workers; null: none.
  virtual std::shared_ptr<storage::MeetingStore> meeting_store() { return nullptr; }

  // Processing a kept recording: the Record page shows, the facade becomes
  // the active journal, the window takes the entry's meeting id, start time
  // and participants notice, processing starts over the facade, and the
  // window's capturer is dropped.
  virtual void begin_recovered_processing(const audio::RecoveryEntry& entry,
                                          std::shared_ptr<audio::DeferredRecoveredAudioCapturer> facade) {
    (void)entry;
    (void)facade;
  }

  // The record page's error card, filled with its Retry target (none clears
  // an earlier one), its identity (a new one each time it is filled), the
  // target changing on its own, and which of its actions show.
  virtual void show_error_card(const std::string& message, const std::string& details,
                               const std::optional<std::string>& retry_recording_id) {
    (void)message;
    (void)details;
    (void)retry_recording_id;
  }
  virtual void retry_target_changed(const std::optional<std::string>& retry_recording_id) { (void)retry_recording_id; }
  virtual std::uint64_t error_card_identity() { return 0; }
  virtual void set_error_card_actions(bool retry_available) { (void)retry_available; }
  virtual void dismiss_error_card() {}
  // The capture status shows the recording as kept for recovery.
  virtual void show_capture_recovery_status() {}
  // After the error card's discard: the card goes, the stop outcome and
  // processing steps clear, and "Recording discarded." is shown and
  // announced.
  virtual void show_recording_discarded() {}

  virtual void show_toast(const std::string& text, int milliseconds) {
    (void)text;
    (void)milliseconds;
  }
  // The History view's recovery section, when the view exists.
  virtual void refresh_history_recovery() {}
  virtual void start_sync() {}
};

}  // namespace elvarin::ui
