// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "audio/capture/audio_capturer.h"
#include "core/config/app_config.h"
#include "core/meeting.h"
#include "pipeline/meeting_pipeline.h"
#include "storage/meeting_store.h"
#include "sync/production_content_reads.h"
#include "ui/window/processing/pipeline_failure.h"
#include "window_logic/account_binding.h"

namespace elvarin::api {
class ElvarinClient;
}

namespace elvarin::ui {

class RecordPage;

// The recovery bookkeeping the processing results write: recordings kept
// from automatic offers, recordings already offered, and failure counts per
// (recording, signature). The recovery flow owns and reads it. GUI thread.
class RecoveryLedger {
 public:
  virtual ~RecoveryLedger() = default;
  virtual void defer(const std::string& recording_id) { deferred.insert(recording_id); }
  virtual void undefer(const std::string& recording_id) { deferred.erase(recording_id); }
  virtual bool was_offered(const std::string& recording_id) const { return prompted.contains(recording_id); }
  virtual void forget_offer(const std::string& recording_id) { prompted.erase(recording_id); }
  // One more failure; returns the count with this one.
  virtual int count_failure(const std::string& recording_id, const FailureSignature& signature) {
    return ++failure_attempts[{recording_id, signature}];
  }
  virtual void forget_failures(const std::string& recording_id) {
    std::erase_if(failure_attempts, [&](const auto& item) { return item.first.first == recording_id; });
  }

  std::set<std::string> deferred;
  std::set<std::string> prompted;
  std::map<std::pair<std::string, FailureSignature>, int> failure_attempts;
};

// What the processing lifecycle needs of the window. Every hook is the
// window's to answer: none of them has an answer that could stand for a
// forgotten wiring. GUI thread.
class ProcessingHost {
 public:
  virtual ~ProcessingHost() = default;

  // The account fence.
  virtual std::optional<window_logic::AccountBinding> snapshot_account_binding() = 0;
  // Asked while the account-data lock is held.
  virtual bool worker_binding_is_current(std::string_view account_id, std::string_view service_url) = 0;
  // The window's re-entrant lock and its pipeline view (configuration under
  // the lock).
  virtual std::recursive_mutex* account_data_lock() = 0;
  virtual pipeline::AccountDataLock* pipeline_account_lock() = 0;
  virtual bool content_blocked() = 0;

  // The recording road.
  virtual std::optional<std::string> current_meeting_id() = 0;
  virtual std::optional<std::string> started_at() = 0;
  virtual bool recording() = 0;
  virtual bool participant_notification_confirmed() = 0;
  virtual std::shared_ptr<audio::CaptureJournal> active_recording_journal() = 0;
  virtual void drop_active_recording_journal() = 0;
  virtual void set_capture_stop_outcome(std::optional<std::string> outcome) = 0;
  virtual void set_status(const QString& text) = 0;

  // What a worker is built from.
  virtual core::AppConfig configuration() = 0;
  virtual std::shared_ptr<storage::MeetingStore> store() = 0;
  // A clone of the session client with the default request time-out;
  // null when signed out.
  virtual std::shared_ptr<api::ElvarinClient> pipeline_client() = 0;
  // What a run's account-bound reads open sealed content with: the
  // window's custody records, content-mode provider and sealed-v2
  // readiness. The run binds the account itself.
  virtual sync::ContentReadsOptions content_reads() = 0;

  // Views; the record page is null only where a builder put another page
  // in its slot.
  virtual RecordPage* record_page() = 0;
  virtual void refresh_meeting_status() = 0;
  virtual void set_active_meeting_ids(const std::set<std::string>& ids) = 0;
  virtual std::optional<std::string> shown_meeting_id() = 0;
  // Forgets the meeting page's meeting and its note-style choice; the
  // transcript and notes views show no meeting.
  virtual void forget_current_meeting() = 0;
  virtual void open_meeting(const core::Meeting& meeting) = 0;
  virtual void show_record_page() = 0;
  virtual void show_toast(const std::string& text, int milliseconds) = 0;
  virtual void sync_auth_state() = 0;
  virtual void refresh_access_gate() = 0;
  virtual void hide_billing_limit_card() = 0;

  // Live captions.
  virtual void clear_live_content() = 0;
  virtual bool live_pass_for_other_meeting(const std::string& meeting_id) = 0;
  virtual void render_live_transcript_dialog() = 0;
  virtual void close_live_transcript_dialog() = 0;

  // Recovery of kept recordings; the controller calls offer_recovery once
  // its delay has passed. The ledger is the recovery flow's own.
  virtual RecoveryLedger* recovery_ledger() = 0;
  virtual void refresh_recovery_entries() = 0;
  virtual void offer_recovery(const std::string& recording_id, std::string_view reason) = 0;
  virtual void log_recovery_action(std::string_view trigger, std::string_view action, std::string_view reason,
                                   const std::string& meeting_id, const std::string& recording_id) = 0;
  // The error card's Retry: processes the kept recording again (true when
  // the recovery flow took it). Discard: asks to erase it (true when it is
  // gone by the time this returns).
  virtual bool retry_recording(const std::string& recording_id) = 0;
  virtual bool discard_recording(const std::string& recording_id) = 0;
  // The card's Retry, Discard and Dismiss follow its Retry target.
  virtual void reconcile_error_card_actions() = 0;
};

}  // namespace elvarin::ui
