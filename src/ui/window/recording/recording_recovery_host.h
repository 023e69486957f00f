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

// What the recovery of kept recordings needs of the window. Every hook is
// the window's to answer. GUI thread.
class RecordingRecoveryHost {
 public:
  virtual ~RecordingRecoveryHost() = default;

  // Admission.
  virtual std::optional<window_logic::AccountBinding> account_binding() = 0;
  // An accepted shutdown or an update launch is under way.
  virtual bool shutting_down() = 0;
  virtual bool credential_vault_failure_latched() = 0;
  virtual bool content_blocked() = 0;
  // The protection gate is open and the account writable.
  virtual bool protection_gate_writable() = 0;
  // A recording runs or is starting.
  virtual bool recording_active() = 0;
  // Account work other than stop-time processing holds the boundary.
  virtual bool account_boundary_busy() = 0;
  // The journal of the recording running or starting, and those of every
  // in-flight and parked processing entry: never listed.
  virtual std::vector<std::string> recording_ids_in_use() = 0;
  // The configuration's organisation transcript retention in days, or null.
  virtual core::json::Value transcript_retention_days() = 0;

  // The live-caption worker is stopped and its thread ended by the
  // deadline; true when nothing of the recording was reading.
  virtual bool stop_live_caption_readers(std::chrono::steady_clock::time_point deadline) = 0;
  // The local meeting store, read and written only on workers; null: none.
  virtual std::shared_ptr<storage::MeetingStore> meeting_store() = 0;

  // Processing a kept recording: the Record page shows, the facade becomes
  // the active journal, the window takes the entry's meeting id, start time
  // and participants notice, processing starts over the facade, and the
  // window's capturer is dropped.
  virtual void begin_recovered_processing(const audio::RecoveryEntry& entry,
                                          std::shared_ptr<audio::DeferredRecoveredAudioCapturer> facade) = 0;

  // The record page's error card, filled with its Retry target (none clears
  // an earlier one), its identity (a new one each time it is filled), the
  // one Retry target it holds and that target changing on its own, and
  // which of its actions show.
  virtual void show_error_card(const std::string& message, const std::string& details,
                               const std::optional<std::string>& retry_recording_id) = 0;
  virtual std::optional<std::string> retry_target() = 0;
  virtual void retry_target_changed(const std::optional<std::string>& retry_recording_id) = 0;
  virtual std::uint64_t error_card_identity() = 0;
  virtual void set_error_card_actions(bool retry_available) = 0;
  virtual void dismiss_error_card() = 0;
  // The capture status shows the recording as kept for recovery.
  virtual void show_capture_recovery_status() = 0;
  // After the error card's discard: the card goes, the stop outcome and
  // processing steps clear, and "Recording discarded." is shown and
  // announced.
  virtual void show_recording_discarded() = 0;

  virtual void show_toast(const std::string& text, int milliseconds) = 0;
  // The History view's recovery section, when the view exists.
  virtual void refresh_history_recovery() = 0;
  virtual void start_sync() = 0;
};

}  // namespace elvarin::ui
