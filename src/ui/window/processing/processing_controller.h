// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "audio/capture/audio_capturer.h"
#include "core/meeting.h"
#include "ui/window/processing/pipeline_worker.h"
#include "ui/window/processing/processing_host.h"

namespace elvarin::ui {

inline constexpr std::string_view kRecordingKeptStatus =
    "The authenticated durable prefix was kept for recovery. Recover it from the prompt the next time Elvarin "
    "launches.";
inline constexpr std::string_view kStartFailedMessage = "Couldn't start transcription.";
inline constexpr std::string_view kRecoverableSuffix =
    " Your encrypted audio is still on this device. You can try again or discard it.";
inline constexpr std::string_view kSavedToast = "Saved — synced to your account";
inline constexpr std::string_view kNotSurfacedToast =
    "Your earlier meeting couldn't be transcribed. It's in History with the details.";
inline constexpr int kDefaultToastMs = 2600;
inline constexpr int kWarningToastMs = 4200;
inline constexpr int kOpenDelayMs = 650;
inline constexpr int kRecoveryOfferDelayMs = 750;

// The window's record of one pipeline in flight, keyed by meeting id.
struct ProcessingEntry {
  std::string meeting_id;
  QPointer<QThread> thread;
  QPointer<PipelineWorker> worker;
  std::optional<std::string> account_id;
  std::optional<std::string> service_url;
  std::shared_ptr<audio::CaptureJournal> journal;
  std::optional<audio::CapturedAudio> captured;
  std::string started_at;
  bool steps_bound = false;
  int step = 0;
  std::optional<ProofSource> proof_source;
  // Copied from the worker as it ends.
  std::optional<std::string> recording_id;
};

struct ProcessingOptions {
  PipelineWorkerSeams seams;
  // Null: a PipelineWorker over the seams.
  std::function<PipelineWorker*(PipelineWorkerArgs)> make_worker;
  // Runs `slot` once after `ms`; null: a QTimer single shot on the controller.
  std::function<void(int ms, std::function<void()> slot)> single_shot;
  // The current UTC time as ISO-8601, whole seconds; null: the wall clock.
  std::function<std::string()> now_iso;
};

// The stop-time pipelines of the window: one worker per meeting id, the
// steps card driven by the newest, every result settled against the
// account binding taken when its processing began. Results of entries
// parked by a whole-account scrub only update the recovery bookkeeping.
//
// Thread: GUI thread. Worker signals arrive queued, routed by the meeting
// id each connection was made for, so concurrent pipelines never read each
// other's entry. Binding checks and the commits after them hold the
// window's account-data lock.
class ProcessingController : public QObject {
  Q_OBJECT

 public:
  explicit ProcessingController(ProcessingHost& host, ProcessingOptions options = {}, QObject* parent = nullptr);
  // Asks running workers to stop retrying and waits for their threads.
  ~ProcessingController() override;

  // Starts one pipeline for a stopped recording or a recovery retry; the
  // entry, or null when the recording was kept for recovery instead.
  const ProcessingEntry* begin_processing(audio::CapturedAudio captured);
  bool processing() const noexcept { return !entries_.empty(); }
  // Whether an entry drives the steps card; a new recording takes it away.
  bool steps_bound() const;
  void unbind_steps();
  // Workers stop retrying from now on (shutdown, accepted quit, an update
  // launch); read by them on their own threads.
  void set_retry_permitted(bool permitted) { retry_permitted_->store(permitted); }
  std::set<std::string> active_meeting_ids() const;

  // The worker's signals, by the meeting id they were connected for.
  void on_processing_step(const std::string& meeting_id, int index);
  void on_processing_finished(const std::string& meeting_id, const core::Meeting& meeting, const QString& warning);
  // `entry_id`: the entry to retire; without one, nothing is retired.
  void on_processing_failed(const QString& message, const QString& details, const std::optional<std::string>& entry_id);
  void clear_thread_refs(QThread* finished_thread);

  // Scoped (an id): hides widgets that could keep that meeting's result.
  // Whole-account (none): parks every entry whose binding is no longer
  // current and scrubs the cards.
  void discard_processing_result(const std::optional<std::string>& meeting_id = std::nullopt);
  // The first step of the whole-account discard alone, for the window's
  // account scrub, which resets the views and the session itself.
  void park_unbound_entries();
  void show_error(const QString& message, const QString& details,
                  std::optional<std::string> retry_recording_id = std::nullopt);
  void toggle_error_details();
  // The error card's Retry and Discard over its Retry target.
  void retry_failed_recording();
  void discard_error_card_recording();

  const std::map<std::string, ProcessingEntry>& entries() const noexcept { return entries_; }
  const std::map<std::string, ProcessingEntry>& discarded_entries() const noexcept { return discarded_; }
  // Every pipeline thread still alive (accepted quit waits for them).
  std::vector<QPointer<QThread>> threads() const;
  QThread* newest_thread() const noexcept { return thread_; }
  PipelineWorker* newest_worker() const noexcept { return worker_; }

 private:
  struct Removed {
    ProcessingEntry entry;
    bool discarded = false;
  };
  std::optional<Removed> take_entry(const std::string& meeting_id);
  void fail_entry(Removed removed, const QString& message, const QString& details);
  void start_worker(ProcessingEntry& entry);
  void keep_for_recovery(const audio::CapturedAudio& captured);
  void settle_open(const std::string& meeting_id, const ProcessingEntry& entry, const core::Meeting& meeting,
                   const QString& warning);
  bool binding_current(const ProcessingEntry& entry);
  void refresh_active();
  void later(int ms, std::function<void()> slot);
  std::string now_iso() const;
  std::recursive_mutex& lock();

  ProcessingHost& host_;
  ProcessingOptions options_;
  std::map<std::string, ProcessingEntry> entries_;
  std::map<std::string, ProcessingEntry> discarded_;
  QPointer<QThread> thread_;
  QPointer<PipelineWorker> worker_;
  std::shared_ptr<std::atomic<bool>> retry_permitted_ = std::make_shared<std::atomic<bool>>(true);
  std::recursive_mutex own_lock_;
  RecoveryLedger own_ledger_;
};

}  // namespace elvarin::ui
