// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/processing/pipeline_worker.h"

#include <QThread>
#include <exception>

#include "api/billing/refusal_copy.h"
#include "api/client/elvarin_client.h"
#include "api/routes/content_client.h"
#include "api_errors/client_refusals.h"
#include "api_errors/problem_errors.h"
#include "audio/journal/encrypted_recording_buffer.h"
#include "audio/journal/journal_format.h"
#include "audio/journal/recording_journal_session.h"
#include "core/unicode.h"
#include "core/uuid7.h"
#include "notes/account_bound_notes_reader.h"
#include "sealing_vocabulary/sealed_field_egress_refused.h"
#include "storage/vocabulary_cache.h"
#include "sync/content_cleanup_backend.h"
#include "sync/content_decode.h"
#include "sync/production_content_reads.h"
#include "sync/sealed_title_write.h"
#include "transcription/account_bound_transcript_reader.h"
#include "transcription/transcriber.h"

namespace elvarin::ui {
namespace {

// Holds the window's account-data lock for one scope.
class HeldAccountLock {
 public:
  explicit HeldAccountLock(pipeline::AccountDataLock& lock) : lock_(lock) { lock_.lock(); }
  ~HeldAccountLock() { lock_.unlock(); }
  HeldAccountLock(const HeldAccountLock&) = delete;
  HeldAccountLock& operator=(const HeldAccountLock&) = delete;

 private:
  pipeline::AccountDataLock& lock_;
};

bool holds_audio(const std::shared_ptr<audio::SampleBuffer>& buffer) {
  return buffer != nullptr && buffer->duration_seconds().count() > 0.0;
}

void production_cleanup_pass(api::ElvarinClient& client, storage::AbandonedMeetingQueue& queue,
                             const std::string& account_id, const std::string& service_url,
                             sync::ContentReadsOptions options) {
  sync::ProductionContentReads reads(client, std::move(options));
  sync::ContentCleanupBackend port(client, reads);
  (void)storage::retry_abandoned_meetings(port, queue, account_id, service_url);
}

// The account-bound reads of one run, noting whether the server answered
// any of them sealed: the saved meeting then says so.
class NotingContentReads final : public sync::ContentReader {
 public:
  NotingContentReads(std::unique_ptr<sync::ProductionContentReads> reads, std::shared_ptr<bool> sealed)
      : reads_(std::move(reads)), sealed_(std::move(sealed)) {}

  api::RemoteTranscript transcript(std::string_view meeting_id) override {
    return sync::decoded_transcript(noted(reads_->read_transcript(std::string(meeting_id))));
  }
  api::NotesEnvelope notes(std::string_view meeting_id) override {
    return sync::decoded_notes(noted(reads_->read_notes(std::string(meeting_id))));
  }

 private:
  api::SealedRead noted(api::SealedRead read) {
    if (read.representation == "sealed") *sealed_ = true;
    return read;
  }

  std::unique_ptr<sync::ProductionContentReads> reads_;
  std::shared_ptr<bool> sealed_;
};

}  // namespace

bool capture_journal_recoverable(const audio::CapturedAudio& captured) noexcept {
  for (int slot = 0; slot < 2; ++slot) {
    try {
      const std::shared_ptr<audio::SampleBuffer> buffer = slot == 0 ? captured.mic() : captured.loopback();
      auto* channel = dynamic_cast<audio::EncryptedRecordingBuffer*>(buffer.get());
      auto* journal = channel != nullptr ? dynamic_cast<audio::RecordingJournalSession*>(&channel->session()) : nullptr;
      if (journal != nullptr && journal->is_recoverable()) return true;
    } catch (...) {
      // An unreachable buffer proves nothing recoverable.
    }
  }
  return false;
}

PipelineWorker::PipelineWorker(PipelineWorkerArgs args, PipelineWorkerSeams seams)
    : args_(std::move(args)),
      seams_(std::move(seams)),
      meeting_id_(args_.meeting_id.value_or(std::string())),
      expected_account_id_(args_.config.cache_owner_id),
      expected_server_url_(args_.config.server_url) {
  if (args_.account_data_lock == nullptr) throw core::ValueError("The pipeline needs the window's account-data lock.");
  if (args_.store == nullptr) throw core::ValueError("The pipeline needs the meeting store.");
}

PipelineWorker::~PipelineWorker() = default;

ProofSource PipelineWorker::proof_source() const {
  ProofSource source;
  if (transcriber_) {
    source.final_transcript_proof = transcriber_->final_transcript_proof();
    source.proof_meeting_id = transcriber_->last_result_meeting_id();
  }
  source.expected_account_id = expected_account_id_;
  source.expected_server_url = expected_server_url_;
  return source;
}

void PipelineWorker::run() {
  std::optional<core::Meeting> meeting;
  std::string warning;
  QString message;
  QString details;
  try {
    auto result = execute();
    meeting = std::move(result.first);
    warning = std::move(result.second);
  } catch (const std::exception& failure) {
    pipeline::preserve_capturer_audio(args_.captured);
    failure_signature_ = failure_signature_of(failure);
    failure_kind_ = std::string(api::classify_refusal(failure));
    failure_message_ = friendly_error(failure);
    message = QString::fromStdString(failure_message_);
    details = QString::fromStdString(failure_details(failure));
  } catch (...) {
    pipeline::preserve_capturer_audio(args_.captured);
    failure_signature_ = FailureSignature{"Exception", std::nullopt};
    failure_kind_ = "other";
    failure_message_ = std::string(kGenericProcessingFailure);
    message = QString::fromStdString(failure_message_);
  }
  if (args_.client) {
    try {
      args_.client->close();
    } catch (...) {
      // The clone is dropped with the worker all the same.
    }
  }
  journal_recoverable_ = capture_journal_recoverable(args_.captured);
  if (meeting) {
    Q_EMIT finished(*meeting, QString::fromStdString(warning));
  } else {
    Q_EMIT failed(message, details);
  }
}

std::pair<core::Meeting, std::string> PipelineWorker::execute() { return execute_cloud(); }

bool PipelineWorker::retry_allowed() const {
  {
    HeldAccountLock held(*args_.account_data_lock);
    const core::AppConfig config = args_.account_data_lock->configuration();
    if (config.cache_owner_id != expected_account_id_ || config.server_url != expected_server_url_) return false;
    if (config.cache_cleanup_pending || config.authentication_transition_pending) return false;
  }
  if (QThread* thread = QThread::currentThread(); thread != nullptr && thread->isInterruptionRequested()) return false;
  return !retry_permitted_ || retry_permitted_();
}

std::pair<core::Meeting, std::string> PipelineWorker::execute_cloud() {
  if (!args_.client) throw core::RuntimeError(std::string(kCloudNeedsSignIn));
  api::ElvarinClient& client = *args_.client;
  if (meeting_id_.empty()) meeting_id_ = core::uuid7();
  const std::string account_id = args_.config.cache_owner_id.value_or(std::string());
  if (account_id.empty()) throw core::RuntimeError(std::string(kCacheNotVerified));

  storage::AbandonedMeetingQueue queue(args_.config.data_dir,
                                       seams_.queue_clock ? *seams_.queue_clock : core::system_wall_clock());
  const audio::CapturedAudio& captured = args_.captured;
  const std::string source =
      transcription::meeting_source(holds_audio(captured.loopback()), holds_audio(captured.mic()), seams_.platform);
  // Before the create, so a crash between create and finish still leaves
  // the intent on disk.
  queue.enqueue(meeting_id_, account_id, args_.config.server_url);

  try {
    api::content_routes(client).create_meeting(api::NewMeeting{meeting_id_, args_.started_at, source, std::nullopt,
                                                               args_.participant_notification_confirmed, true});
  } catch (const api::UnauthorizedError&) {
    cleanup_failed_shell(queue, account_id);
    throw core::RuntimeError(std::string(kSessionExpiredForTranscription));
  } catch (...) {
    cleanup_failed_shell(queue, account_id);
    throw;
  }

  transcription::CloudTranscriberOptions options = seams_.transcriber;
  try {
    options.vocabulary = storage::VocabularyStore(args_.config.data_dir).list();
  } catch (...) {
    options.vocabulary.clear();
  }
  options.language = args_.config.language;
  options.recover_empty_final = captured.is_recovery_retry();
  options.retry_allowed = [this] { return retry_allowed(); };
  std::shared_ptr<sync::ContentReader> reads;
  if (!seams_.transcript_reader || !seams_.notes_reader) {
    reads = std::make_shared<NotingContentReads>(sync::production_content_reads(client, reads_for(account_id)),
                                                 sealed_reads_);
  }
  auto transcript_reader = seams_.transcript_reader ? seams_.transcript_reader(client, account_id)
                                                    : transcription::account_bound_transcript_reader(reads);
  transcriber_ = std::make_unique<transcription::CloudTranscriber>(client, meeting_id_, std::move(transcript_reader),
                                                                   std::move(options));
  auto notes_reader =
      seams_.notes_reader ? seams_.notes_reader(client, account_id) : notes::account_bound_notes_reader(reads);
  notes::ServerNotesOptions notes_options = seams_.notes;
  notes_options.style_id.reset();
  notes::ServerNotesGenerator notes_generator(client, meeting_id_, std::move(notes_reader), notes_options);
  pipeline::MeetingPipeline run(captured, *transcriber_, notes_generator, *args_.store, args_.config, meeting_id_,
                                *args_.account_data_lock, seams_.pipeline);

  core::Meeting meeting;
  try {
    meeting = run.process_captured(args_.started_at, std::nullopt, true, [this](int stage) { Q_EMIT step(stage); });
  } catch (...) {
    cleanup_failed_shell(queue, account_id);
    throw;
  }

  std::string warning = run.last_warning();
  if (*sealed_reads_) {
    // The first save could not know it; a failure here leaves the
    // representation to the next pass that hydrates the meeting.
    meeting.representation = "sealed";
    try {
      run.save_if_account_current(meeting);
    } catch (...) {
    }
  }
  try {
    queue.forget(meeting_id_, account_id, args_.config.server_url);
  } catch (...) {
    if (warning.empty()) warning = std::string(kCleanupBookkeepingWarning);
  }
  const std::string end_time_warning = end_time_update(meeting, run);
  if (warning.empty()) warning = end_time_warning;
  return {std::move(meeting), std::move(warning)};
}

// The end time (and on a plaintext account the title) reaches the server;
// nothing here fails the saved meeting.
std::string PipelineWorker::end_time_update(core::Meeting& meeting, pipeline::MeetingPipeline& run) {
  try {
    api::ElvarinClient& client = *args_.client;
    const std::uint64_t boundary = client.credential_boundary();
    const sealing::FieldAuthority authority =
        client.authority_reader() ? client.authority_reader()(boundary).authority : sealing::FieldAuthority::UNRESOLVED;
    api::ContentRoutes routes = api::content_routes(client);
    api::MeetingPatch end_only;
    end_only.ended_at = meeting.ended_at;
    std::optional<api::RemoteMeeting> answer;
    if (authority == sealing::FieldAuthority::PLAINTEXT_AFFIRMED) {
      api::MeetingPatch with_title = end_only;
      with_title.title = meeting.title;
      try {
        answer = routes.update_meeting(meeting.id, with_title, boundary);
      } catch (const sealing::SealedFieldEgressRefused&) {
      } catch (const api::ContentSealedError&) {
      }
    }
    if (!answer) answer = routes.update_meeting(meeting.id, end_only, boundary);
    meeting.server_updated_at = answer->updated_at;
    run.save_if_account_current(meeting);
    if (authority == sealing::FieldAuthority::PROTECTED_AFFIRMED && meeting.representation == "sealed") {
      write_sealed_title(meeting, boundary);
    }
    return {};
  } catch (...) {
    return std::string(kEndTimeNotSyncedWarning);
  }
}

// A protected meeting's title reaches the server only sealed; one that
// cannot be written stays on this device, where the person can rename it.
void PipelineWorker::write_sealed_title(const core::Meeting& meeting, std::uint64_t boundary) {
  if (core::unicode::trim(meeting.title).empty() || !expected_account_id_) return;
  const sync::ContentReadsOptions reads = reads_for(*expected_account_id_);
  (void)sync::write_meeting_title(*args_.client, *expected_account_id_, meeting.id, meeting.title, boundary,
                                  [reads](api::ElvarinClient& client, const std::string& account) {
                                    sync::SealedWriterOptions options;
                                    options.reads = reads;
                                    return sync::production_title_writer(client, account, std::move(options));
                                  });
}

sync::ContentReadsOptions PipelineWorker::reads_for(const std::string& account_id) const {
  sync::ContentReadsOptions options = args_.reads;
  options.account_id = account_id;
  return options;
}

// Best effort after a failure that may have left an empty server meeting:
// a recoverable recording keeps its shell for as long as the journal may
// be recovered; otherwise the shell is probed and removed now when untouched.
void PipelineWorker::cleanup_failed_shell(storage::AbandonedMeetingQueue& queue,
                                          const std::string& account_id) noexcept {
  try {
    if (capture_journal_recoverable(args_.captured)) {
      queue.enqueue(meeting_id_, account_id, args_.config.server_url, std::nullopt, audio::DEFAULT_RETENTION_SECONDS);
      return;
    }
    queue.expedite(meeting_id_, account_id, args_.config.server_url);
    if (seams_.cleanup_pass) {
      seams_.cleanup_pass(*args_.client, queue, account_id, args_.config.server_url);
    } else {
      production_cleanup_pass(*args_.client, queue, account_id, args_.config.server_url, reads_for(account_id));
    }
  } catch (...) {
    // Never hides the failure that called it.
  }
}

}  // namespace elvarin::ui
