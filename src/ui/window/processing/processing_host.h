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

// What the processing lifecycle needs of the window. Every default is the
// closed answer: no binding, nothing current, nothing recording, no
// session, nothing to refresh. GUI thread.
class ProcessingHost {
 public:
  virtual ~ProcessingHost() = default;

  // The account fence.
  virtual std::optional<window_logic::AccountBinding> snapshot_account_binding() { return std::nullopt; }
  // Asked while the account-data lock is held.
  virtual bool worker_binding_is_current(std::string_view account_id, std::string_view service_url) {
    (void)account_id;
    (void)service_url;
    return false;
  }
  // The window's re-entrant lock and its pipeline view (configuration under
  // the lock); null: the controller's own.
  virtual std::recursive_mutex* account_data_lock() { return nullptr; }
  virtual pipeline::AccountDataLock* pipeline_account_lock() { return nullptr; }
  virtual bool content_blocked() { return true; }

  // The recording road.
  virtual std::optional<std::string> current_meeting_id() { return std::nullopt; }
  virtual std::optional<std::string> started_at() { return std::nullopt; }
  virtual bool recording() { return false; }
  virtual bool participant_notification_confirmed() { return false; }
  virtual std::shared_ptr<audio::CaptureJournal> active_recording_journal() { return nullptr; }
  virtual void drop_active_recording_journal() {}
  virtual void set_capture_stop_outcome(std::optional<std::string> outcome) { (void)outcome; }
  virtual void set_status(const QString& text) { (void)text; }

  // What a worker is built from.
  virtual core::AppConfig configuration() { return {}; }
  virtual std::shared_ptr<storage::MeetingStore> store() { return nullptr; }
  // A clone of the session client with the default request time-out;
  // null when signed out.
  virtual std::shared_ptr<api::ElvarinClient> pipeline_client() { return nullptr; }

  // Views.
  virtual RecordPage* record_page() { return nullptr; }
  virtual void refresh_meeting_status() {}
  virtual void set_active_meeting_ids(const std::set<std::string>& ids) { (void)ids; }
  virtual std::optional<std::string> shown_meeting_id() { return std::nullopt; }
  // Forgets the meeting page's meeting and its note-style choice; the
  // transcript and notes views show no meeting.
  virtual void forget_current_meeting() {}
  virtual void open_meeting(const core::Meeting& meeting) { (void)meeting; }
  virtual void show_record_page() {}
  virtual void show_toast(const std::string& text, int milliseconds) {
    (void)text;
    (void)milliseconds;
  }
  virtual void sync_auth_state() {}
  virtual void refresh_access_gate() {}
  virtual void hide_billing_limit_card() {}

  // Live captions.
  virtual void clear_live_content() {}
  virtual bool live_pass_for_other_meeting(const std::string& meeting_id) {
    (void)meeting_id;
    return false;
  }
  virtual void render_live_transcript_dialog() {}
  virtual void close_live_transcript_dialog() {}

  // Recovery of kept recordings; the controller calls offer_recovery once
  // its delay has passed.
  virtual RecoveryLedger* recovery_ledger() { return nullptr; }
  virtual void refresh_recovery_entries() {}
  virtual void offer_recovery(const std::string& recording_id, std::string_view reason) {
    (void)recording_id;
    (void)reason;
  }
  virtual void log_recovery_action(std::string_view trigger, std::string_view action, std::string_view reason,
                                   const std::string& recording_id) {
    (void)trigger;
    (void)action;
    (void)reason;
    (void)recording_id;
  }
  // The error card's Retry: processes the kept recording again (true when
  // it began). Discard: erases it (true when it is gone).
  virtual bool retry_recording(const std::string& recording_id) {
    (void)recording_id;
    return false;
  }
  virtual bool discard_recording(const std::string& recording_id) {
    (void)recording_id;
    return false;
  }
  // The card's Retry, Discard and Dismiss follow its Retry target.
  virtual void reconcile_error_card_actions() {}
};

}  // namespace elvarin::ui
