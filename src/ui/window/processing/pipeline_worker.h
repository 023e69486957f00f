// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "audio/capture/audio_capturer.h"
#include "core/config/app_config.h"
#include "core/meeting.h"
#include "notes/notes_reader.h"
#include "notes/server_notes_generator.h"
#include "pipeline/meeting_pipeline.h"
#include "storage/cleanup_queue.h"
#include "storage/meeting_store.h"
#include "sync/production_content_reads.h"
#include "transcription/cloud_transcriber.h"
#include "transcription/transcript_reader.h"
#include "ui/window/processing/pipeline_failure.h"

namespace elvarin::api {
class ElvarinClient;
}

namespace elvarin::ui {

inline constexpr std::string_view kCloudNeedsSignIn = "Cloud mode requires signing in. Open Settings to sign in.";
inline constexpr std::string_view kCacheNotVerified =
    "The local cache has not been verified for this account. Sync, then retry.";
inline constexpr std::string_view kSessionExpiredForTranscription =
    "Your session has expired. Sign in again to transcribe.";
inline constexpr std::string_view kCleanupBookkeepingWarning =
    "The meeting is safe, but local cleanup bookkeeping will retry.";
inline constexpr std::string_view kEndTimeNotSyncedWarning =
    "The meeting is saved on this device, but its end time could not be synced.";

// What tests and benchmarks replace; every null member has the production
// answer. The transcriber's vocabulary, language, repair and retry
// predicate are always the worker's own.
struct PipelineWorkerSeams {
  transcription::CloudTranscriberOptions transcriber;
  notes::ServerNotesOptions notes;
  pipeline::MeetingPipelineOptions pipeline;
  // Null: the account-bound readers over the worker's client.
  std::function<std::shared_ptr<transcription::TranscriptReader>(api::ElvarinClient&, const std::string& account_id)>
      transcript_reader;
  std::function<std::shared_ptr<notes::NotesReader>(api::ElvarinClient&, const std::string& account_id)> notes_reader;
  // One cleanup pass for the account and service; null: the server probes
  // of the sync pass over the worker's client.
  std::function<void(api::ElvarinClient&, storage::AbandonedMeetingQueue&, const std::string& account_id,
                     const std::string& service_url)>
      cleanup_pass;
  const core::WallClock* queue_clock = nullptr;  // the system clock when null
  std::string_view platform = "linux";           // "darwin" gives the mac source tags
};

// What one worker is made of, on the GUI thread.
struct PipelineWorkerArgs {
  audio::CapturedAudio captured;
  core::AppConfig config;  // the window's record as it stands now
  std::shared_ptr<storage::MeetingStore> store;
  std::string started_at;                      // ISO-8601
  std::shared_ptr<api::ElvarinClient> client;  // the worker's own clone; null when signed out
  std::optional<std::string> meeting_id;
  bool participant_notification_confirmed = false;
  // The window's account-data lock; borrowed, must outlive the worker.
  pipeline::AccountDataLock* account_data_lock = nullptr;
  // What the account-bound reads and the sealed title write open content
  // with; the worker binds the account.
  sync::ContentReadsOptions reads;
};

// The final-transcript proof a finished worker leaves behind: whether its
// transcriber held it, and for which account and service.
struct ProofSource {
  bool final_transcript_proof = false;
  std::optional<std::string> proof_meeting_id;
  std::optional<std::string> expected_account_id;
  std::string expected_server_url;
};

// Turns one stopped recording into a saved meeting: the cleanup intent
// before the server create, the idempotent create under the client's
// meeting id, the cloud pipeline, the intent dropped on success, the end
// time sent. Emits `step` for each stage and exactly one of `finished` or
// `failed`; the failure fields are set before `failed` is emitted.
//
// Thread: made on the GUI thread, run() on its own QThread; the getters are
// read on the GUI thread after the terminal signal.
class PipelineWorker : public QObject {
  Q_OBJECT

 public:
  PipelineWorker(PipelineWorkerArgs args, PipelineWorkerSeams seams = {});
  ~PipelineWorker() override;

  void run();

  const std::string& meeting_id() const noexcept { return meeting_id_; }
  void set_meeting_id(std::string meeting_id) { meeting_id_ = std::move(meeting_id); }
  // Asked each time the transcriber may retry; absent means always.
  void set_retry_permitted(std::function<bool()> permitted) { retry_permitted_ = std::move(permitted); }
  const std::optional<std::string>& expected_account_id() const noexcept { return expected_account_id_; }
  const std::string& expected_server_url() const noexcept { return expected_server_url_; }
  const audio::CapturedAudio& captured() const noexcept { return args_.captured; }

  ProofSource proof_source() const;
  // Whether the recording's journal can still be recovered, as the run left it.
  bool journal_recoverable() const noexcept { return journal_recoverable_; }
  const std::optional<FailureSignature>& failure_signature() const noexcept { return failure_signature_; }
  const std::string& failure_kind() const noexcept { return failure_kind_; }
  const std::string& failure_message() const noexcept { return failure_message_; }

 Q_SIGNALS:
  void step(int index);
  void finished(const elvarin::core::Meeting& meeting, const QString& warning);
  void failed(const QString& message, const QString& details);

 protected:
  // The run's body: the saved meeting and its warning; throws on failure.
  virtual std::pair<core::Meeting, std::string> execute();

 private:
  std::pair<core::Meeting, std::string> execute_cloud();
  bool retry_allowed() const;
  void cleanup_failed_shell(storage::AbandonedMeetingQueue& queue, const std::string& account_id) noexcept;
  std::string end_time_update(core::Meeting& meeting, pipeline::MeetingPipeline& run);
  void write_sealed_title(const core::Meeting& meeting, std::uint64_t boundary);
  sync::ContentReadsOptions reads_for(const std::string& account_id) const;

  PipelineWorkerArgs args_;
  PipelineWorkerSeams seams_;
  std::string meeting_id_;
  std::optional<std::string> expected_account_id_;
  std::string expected_server_url_;
  std::function<bool()> retry_permitted_;
  std::unique_ptr<transcription::CloudTranscriber> transcriber_;
  // Set on the run's thread when the server answered a read sealed.
  std::shared_ptr<bool> sealed_reads_ = std::make_shared<bool>(false);
  bool journal_recoverable_ = false;
  std::optional<FailureSignature> failure_signature_;
  std::string failure_kind_;
  std::string failure_message_;
};

// Whether a journal stands behind the capture that can still be recovered.
bool capture_journal_recoverable(const audio::CapturedAudio& captured) noexcept;

}  // namespace elvarin::ui

Q_DECLARE_METATYPE(elvarin::core::Meeting)
