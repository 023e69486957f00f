// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QPointer>
#include <QThread>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/journal/recovery_entry.h"
#include "core/clock.h"
#include "ui/window/recording/recording_recovery_host.h"
#include "ui/window/recording/recording_recovery_prompts.h"
#include "window_logic/account_binding.h"

namespace elvarin::audio {
class RecordingJournalManager;
}
namespace elvarin::transcription {
class CloudTranscriber;
}

namespace elvarin::ui {

// Whose word a final transcript is: a finished pipeline's transcriber (its
// meeting and its verdict, read when asked) and the account and service
// that pipeline was bound to.
struct RecoveryProofSource {
  std::string meeting_id;
  std::function<bool()> final_transcript_proof;  // null: no transcriber
  // For the decision log's closed verdict fields; may be null.
  std::shared_ptr<const transcription::CloudTranscriber> transcriber;
  std::string account_id;
  std::string service_url;

  static RecoveryProofSource of(std::shared_ptr<const transcription::CloudTranscriber> transcriber,
                                std::string account_id, std::string service_url);
};

// One kept recording as a listing found it, with what the worker read
// beside it so the GUI thread never touches the disk.
struct ListedRecording {
  audio::RecoveryEntry entry;
  std::optional<double> expiry;  // Unix seconds
  bool cached = false;           // the local store holds its meeting
  bool notes_saved = false;      // ... with notes
};

// The answer of one listing for one binding.
struct RecoveryListing {
  window_logic::AccountBinding binding;
  bool ok = true;
  std::string trace;  // the failure's type, never its text
  int scan_failures = 0;
  std::vector<ListedRecording> recordings;  // newest first
};

struct RecordingRecoveryServices {
  std::shared_ptr<audio::RecordingJournalManager> journals;  // null: nothing is ever kept
  // The folder of the server clean-up queue; empty: no queue.
  std::filesystem::path data_folder;
  std::string credential_store_name;
  const core::WallClock* clock = nullptr;  // null: the system clock
  // Runs `slot` on the GUI thread after `delay`; null: a single-shot timer.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> slot)> schedule;
};

// The window's side of the journals that outlive their recording: the
// listing of the bound account's kept recordings (on a worker, accepted
// only while the binding holds), the offers and their questions, Keep for
// Later, retry into processing, confirmed discard, the error card's Retry
// and Discard, and the retention purge.
//
// Every action re-validates its entry against a fresh listing before it
// acts and again after each question, because questions may run nested
// event loops in which the account, the journals or the card change.
//
// Thread: GUI thread. Listings, erasures and purges run on threads parented
// to this object; the destructor waits for them.
class RecordingRecoveryController : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kBusyRetryDelay{1000};
  // How many times an offer that met other account work (a sync pass, an
  // edit) waits for it before it is left to the next trigger.
  static constexpr int kBusyOfferRetries = 60;
  static constexpr std::chrono::seconds kReaderJoinBudget{2};

  RecordingRecoveryController(RecordingRecoveryHost& host, RecoveryPrompts& prompts, RecordingRecoveryServices services,
                              QObject* parent = nullptr);
  ~RecordingRecoveryController() override;

  // The History view's providers: the last accepted listing of the current
  // binding (empty for another binding, or while the vault failure is
  // latched or content blocked); raises when that listing failed.
  std::vector<audio::RecoveryEntry> recovery_entries() const;
  std::optional<double> recording_expiry(const audio::RecoveryEntry& entry) const;

  // Lists again on a worker; the History section and the error card's
  // actions follow the accepted answer.
  void refresh_recovery_entries();
  void offer_recording_recovery(std::string reason = "interrupted", std::optional<std::string> recording_id = {});
  void recover_recording(const audio::RecoveryEntry& entry, std::string reason = "interrupted");
  // `done` (may be empty) learns whether the recording was erased; it is
  // not called when the flow was dropped because the account changed.
  void discard_recording(const audio::RecoveryEntry& entry, std::string reason = "interrupted",
                         std::function<void(bool)> done = {});
  // Applies the organisation's retention, then lists again.
  void purge_recording_recovery();

  // The error card.
  void reconcile_error_card_actions();
  void retry_failed_recording();
  void discard_error_card_recording();
  // The card's one Retry target, which the record page holds.
  std::optional<std::string> retry_recording_id() const { return host_.retry_target(); }
  void set_retry_recording_id(std::optional<std::string> id);

  // Shared with the stop path and the processing lifecycle.
  bool quiesce_recording_readers(const audio::RecoveryEntry& entry);
  void retain_busy_recording(const audio::RecoveryEntry& entry, std::string reason = "processing_failure");
  void remember_recovery_proof(const std::string& meeting_id, RecoveryProofSource source);
  bool recovery_has_final_proof(const audio::RecoveryEntry& entry,
                                const std::optional<RecoveryProofSource>& source = std::nullopt) const;
  void log_recovery_action(const audio::RecoveryEntry& entry, std::string_view trigger, std::string_view action,
                           std::string_view reason) const;
  // The processing lifecycle un-defers and un-prompts a retained recording.
  void forget_recovery_marks(const std::string& recording_id);
  // ... and keeps one from automatic offers, or lets them reach it again.
  void defer_recovery(const std::string& recording_id) { deferred_ids_.insert(recording_id); }
  void undefer_recovery(const std::string& recording_id) { deferred_ids_.erase(recording_id); }
  void forget_recovery_offer(const std::string& recording_id) { prompted_ids_.erase(recording_id); }

  const std::set<std::string>& deferred_ids() const noexcept { return deferred_ids_; }
  const std::set<std::string>& prompted_ids() const noexcept { return prompted_ids_; }
  bool prompt_open() const noexcept { return prompt_open_; }
  // Listings, erasures and purges still running.
  int work_in_flight() const noexcept { return static_cast<int>(threads_.size()); }

 Q_SIGNALS:
  // A listing was accepted (or dropped for a changed binding).
  void listing_settled();
  // A discard flow ended; whether the recording was erased.
  void discard_finished(bool erased);

 private:
  using ListingSlot = std::function<void(const RecoveryListing&)>;

  // Runs `work` on a thread of its own, then `done` on the GUI thread.
  void run_worker(std::function<void()> work, std::function<void()> done);
  // Lists for the current binding; `slot` runs only when the binding still
  // holds when the answer arrives. No binding answers an empty listing at once.
  // `dropped` (may be empty) runs instead when the binding changed.
  void list_then(ListingSlot slot, std::function<void()> dropped = {});
  void accept_listing(const RecoveryListing& listing);
  bool offer_admitted();
  void offer_listed(const std::string& reason, const std::optional<std::string>& recording_id,
                    const RecoveryListing& listing);
  // Re-validation: the current entry of the same id, when nothing blocks
  // acting on it. `slot` gets it; `absent` (may be empty) runs otherwise.
  void action_entry(const audio::RecoveryEntry& entry, std::function<void(const ListedRecording&)> slot,
                    std::function<void()> absent = {});
  void confirm_discard(const ListedRecording& listed, const std::string& reason, std::function<void(bool)> done);
  void erase_confirmed(const audio::RecoveryEntry& entry, const std::string& reason, bool proof, std::uint64_t card,
                       std::function<void(bool)> done);
  void retain_after_busy_discard(const audio::RecoveryEntry& entry, const std::string& reason, std::uint64_t card);
  void show_error(const std::string& message, const std::string& details,
                  const std::optional<std::string>& retry_recording_id);
  std::optional<audio::RecoveryEntry> cached_entry(const std::string& recording_id) const;
  void schedule(std::chrono::milliseconds delay, std::function<void()> slot);
  const core::WallClock& clock() const;

  RecordingRecoveryHost& host_;
  RecoveryPrompts& prompts_;
  RecordingRecoveryServices services_;

  std::set<std::string> deferred_ids_;
  std::set<std::string> prompted_ids_;
  bool prompt_open_ = false;
  bool offer_listing_ = false;
  int busy_offer_retries_ = 0;
  bool purge_running_ = false;
  std::map<std::string, RecoveryProofSource> proof_sources_;  // by meeting id

  std::uint64_t listing_sequence_ = 0;
  std::uint64_t accepted_sequence_ = 0;
  std::optional<RecoveryListing> cache_;
  std::vector<QPointer<QThread>> threads_;
};

}  // namespace elvarin::ui
