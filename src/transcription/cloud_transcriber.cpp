// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "transcription/cloud_transcriber.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "api/routes/content_client.h"
#include "api/routes/upload_reader.h"
#include "api/sealed_content/sealed_content_errors.h"
#include "api_errors/problem_errors.h"
#include "audio/journal/encrypted_recording_buffer.h"
#include "audio/journal/journal_errors.h"
#include "audio/journal/recording_journal_session.h"
#include "core/diagnostics/failure_types.h"
#include "core/diagnostics/runtime_logging.h"
#include "core/diagnostics/vocabulary.h"
#include "core/json/json.h"
#include "core/sha256.h"
#include "core/text_rules.h"
#include "transcription/wav_reader.h"

namespace elvarin::transcription {
namespace {

namespace diagnostics = core::diagnostics;

bool is_terminal(std::string_view status) { return status == "final" || status == "failed" || status == "expired"; }

bool has_usable_words(const api::RemoteTranscript& transcript) {
  return std::any_of(transcript.segments().begin(), transcript.segments().end(),
                     [](const core::Segment& segment) { return core::has_lexical_content(segment.text); });
}

std::vector<core::Segment> labelled(const std::vector<core::Segment>& segments,
                                    const std::optional<std::string>& speaker) {
  if (!speaker) return segments;
  std::vector<core::Segment> out;
  out.reserve(segments.size());
  for (const auto& segment : segments) out.emplace_back(*speaker, segment.start, segment.end, segment.text);
  return out;
}

const audio::EncryptedRecordingBuffer* journal_channel(const audio::SampleBuffer* buffer) {
  return dynamic_cast<const audio::EncryptedRecordingBuffer*>(buffer);
}

// One read lease per distinct owner: a journal's lease covers both of its
// channels; a journal channel without a journal leases itself; a RAM
// buffer takes none.
class UploadLeases {
 public:
  UploadLeases(const audio::SampleBuffer& mic, const audio::SampleBuffer* loopback) {
    for (const audio::SampleBuffer* buffer : {&mic, loopback}) {
      const auto* channel = journal_channel(buffer);
      if (channel == nullptr) continue;
      const auto* journal = dynamic_cast<const audio::RecordingJournalSession*>(&channel->session());
      if (journal != nullptr) {
        if (std::find(journals_.begin(), journals_.end(), journal) != journals_.end()) continue;
        journals_.push_back(journal);
        journal_leases_.push_back(std::make_unique<JournalLease>(*journal));
      } else {
        channel_leases_.push_back(std::make_unique<ChannelLease>(*channel));
      }
    }
  }

 private:
  struct JournalLease {
    explicit JournalLease(const audio::RecordingJournalSession& journal) : lease(journal.read_lease()) {}
    audio::RecordingJournalSession::ReadLease lease;
  };
  struct ChannelLease {
    explicit ChannelLease(const audio::EncryptedRecordingBuffer& channel) : lease(channel.read_lease()) {}
    audio::EncryptedRecordingBuffer::ReadLease lease;
  };

  std::vector<const audio::RecordingJournalSession*> journals_;
  std::vector<std::unique_ptr<JournalLease>> journal_leases_;
  std::vector<std::unique_ptr<ChannelLease>> channel_leases_;
};

// The error an upload failure stands for: a journal corruption's cause,
// else the failure itself.
std::exception_ptr primary_error(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const audio::RecordingCorruptError& corrupt) {
    if (corrupt.cause()) return corrupt.cause();
  } catch (...) {
    // Any other failure stands for itself.
  }
  return failure;
}

std::optional<int> errno_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const core::OSError& error) {
    return error.errno_value();
  } catch (...) {
    return std::nullopt;
  }
}

// Another lease, a discard in progress or a completed one: the journal is
// no longer ours to read again.
bool buffers_busy(const audio::SampleBuffer& mic, const audio::SampleBuffer* loopback) {
  for (const audio::SampleBuffer* buffer : {&mic, loopback}) {
    const auto* channel = journal_channel(buffer);
    if (channel != nullptr && (channel->discard_complete() || channel->reader_activity())) return true;
  }
  return false;
}

diagnostics::LogValue optional_int(const std::optional<int>& value) {
  return value ? diagnostics::LogValue(*value) : diagnostics::LogValue(nullptr);
}

std::string digest_of(const Pcm16WavReader& reader) {
  return api::digest_reader(reader.chunk_reader(), reader.size_bytes(), DIGEST_CHUNK_BYTES);
}

}  // namespace

std::string transcription_key(std::string_view meeting_id, const std::vector<std::string>& vocabulary,
                              const std::optional<std::string>& language, std::string_view attempt_marker,
                              const std::optional<std::string>& audio_sha256) {
  core::json::Value request = core::json::Value::object();
  request["meeting_id"] = std::string(meeting_id);
  request["vocabulary"] = vocabulary;
  request["language"] = language ? core::json::Value(*language) : core::json::Value();
  request["attempt_marker"] = std::string(attempt_marker);
  if (audio_sha256) {
    request["audio_sha256"] = *audio_sha256;
    request["recover_empty_final"] = true;
  }
  core::json::DumpOptions options = core::json::canonical();
  options.ensure_ascii = false;
  const std::string digest = core::sha256_hex(core::json::dump(request, options));
  return (audio_sha256 ? "transcribe-recovery-v1-" : "transcribe-v1-") + digest;
}

CloudTranscriber::CloudTranscriber(api::ElvarinClient& client, std::string meeting_id,
                                   std::shared_ptr<TranscriptReader> reader, CloudTranscriberOptions options)
    : routes_(api::content_routes(client)),
      meeting_id_(std::move(meeting_id)),
      reader_(std::move(reader)),
      options_(std::move(options)),
      sleep_(options_.sleep != nullptr ? *options_.sleep : core::system_sleeper()),
      monotonic_(options_.monotonic != nullptr ? *options_.monotonic : core::system_monotonic_clock()) {
  if (!reader_) throw core::ValueError("CloudTranscriber needs a transcript reader.");
}

bool CloudTranscriber::allowed() const { return !options_.retry_allowed || options_.retry_allowed(); }

api::RemoteMeeting CloudTranscriber::read_meeting() {
  api::RemoteMeeting record = routes_.meeting(meeting_id_);
  if (record.transcript_status == "expired") throw CloudTranscriptExpired(std::string(kTranscriptExpired));
  return record;
}

std::optional<std::vector<core::Segment>> CloudTranscriber::reuse_final(const std::optional<std::string>& speaker) {
  const api::RemoteMeeting record = read_meeting();
  if (record.transcript_status != "final") return std::nullopt;
  std::vector<core::Segment> segments = fetch(record.transcript_status, speaker);
  if (proof_) return segments;
  if (has_usable_words(*last_result_)) throw CloudTranscriptUnproven(std::string(kFinalNotAvailable));
  if (!options_.recover_empty_final) throw CloudTranscriptionFailed(std::string(kFinalWithoutWords));
  known_empty_final_ = true;
  return std::nullopt;
}

std::vector<core::Segment> CloudTranscriber::transcribe(std::span<const float> audio_16k_mono,
                                                        const std::optional<std::string>& speaker,
                                                        std::optional<std::span<const float>> loopback) {
  proof_ = false;
  known_empty_final_ = false;
  if (audio_16k_mono.empty()) throw core::ValueError(std::string(kEmptyAudio));
  upload_attempt_ = 1;
  if (auto reused = reuse_final(speaker)) return std::move(*reused);
  std::optional<std::string> digest;
  {
    const api::AudioBuffer payload = wav_buffer(audio_16k_mono, loopback);
    const api::ScrubOnExit scrub(payload);
    if (options_.recover_empty_final) digest = core::sha256_hex(*payload);
    routes_.upload_audio(meeting_id_, *payload);
  }
  wav_bytes_ = 0;
  return finish(digest, speaker);
}

std::vector<core::Segment> CloudTranscriber::transcribe_buffers(const audio::SampleBuffer& mic,
                                                                const audio::SampleBuffer* loopback,
                                                                const std::optional<std::string>& speaker) {
  proof_ = false;
  known_empty_final_ = false;
  if (mic.length() == 0 && (loopback == nullptr || loopback->length() == 0)) return {};
  if (auto reused = reuse_final(speaker)) return std::move(*reused);
  std::optional<std::string> digest;
  upload_buffers(mic, loopback, digest);
  if (!allowed()) throw CloudTranscriptionFailed(std::string(kTranscriptionCancelled));
  return finish(digest, speaker);
}

void CloudTranscriber::upload_buffers(const audio::SampleBuffer& mic, const audio::SampleBuffer* loopback,
                                      std::optional<std::string>& digest) {
  std::optional<FailureFields> remembered;
  for (int attempt = 1;; ++attempt) {
    upload_attempt_ = attempt;
    std::exception_ptr failure;
    try {
      const UploadLeases leases(mic, loopback);
      if (!allowed() || (attempt == 2 && proof_)) throw CloudTranscriptionFailed(std::string(kTranscriptionCancelled));
      const bool mic_present = mic.length() > 0;
      const audio::SampleBuffer& first = mic_present ? mic : *loopback;
      const audio::SampleBuffer* second =
          mic_present && loopback != nullptr && loopback->length() > 0 ? loopback : nullptr;
      const Pcm16WavReader reader = wav_reader_from_ring_buffers(first, second);
      wav_bytes_ = reader.size_bytes();
      if (options_.recover_empty_final) {
        log_lifecycle("digest_start");
        digest = digest_of(reader);
        log_lifecycle("digest_end");
      }
      // A cancellation met between chunks ends the upload there.
      api::ReadChunk read = [this, &reader](std::uint64_t offset, std::size_t count) {
        if (!allowed()) throw CloudTranscriptionFailed(std::string(kTranscriptionCancelled));
        return reader.read(static_cast<std::int64_t>(offset), static_cast<std::int64_t>(count));
      };
      routes_.upload_audio_reader(meeting_id_, static_cast<std::int64_t>(reader.size_bytes()), std::move(read));
      log_lifecycle("chunks_acked");
      log_lifecycle("upload_complete");
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      if (remembered) {
        diagnostics::log_event("upload.retry", {{"attempt", attempt},
                                                {"error_class", remembered->error_class},
                                                {"errno", optional_int(remembered->errno_value)},
                                                {"winerror", nullptr},
                                                {"cleanup_error_class", nullptr},
                                                {"outcome", "succeeded"}});
      }
      return;
    }
    const std::exception_ptr primary = primary_error(failure);
    const std::optional<int> error_number = errno_of(primary);
    const std::string error_class(diagnostics::failure_type_token(primary, diagnostics::kErrorClasses));
    const bool closed_handle = error_number == EBADF;
    if (closed_handle && attempt == 1 && !proof_ && allowed() && !buffers_busy(mic, loopback)) {
      remembered = FailureFields{error_class, error_number};
      continue;
    }
    diagnostics::log_event("upload.retry", {{"attempt", attempt},
                                            {"error_class", error_class},
                                            {"errno", optional_int(error_number)},
                                            {"winerror", nullptr},
                                            {"cleanup_error_class", nullptr},
                                            {"outcome", attempt == 1 ? "skipped" : "failed"}});
    std::rethrow_exception(failure);
  }
}

std::vector<core::Segment> CloudTranscriber::finish(const std::optional<std::string>& digest,
                                                    const std::optional<std::string>& speaker) {
  proof_ = false;
  const api::RemoteMeeting record = read_meeting();
  const bool recovery = options_.recover_empty_final;
  if (record.transcript_status == "final" && !(recovery && known_empty_final_)) {
    std::vector<core::Segment> segments = fetch(record.transcript_status, speaker);
    if (proof_) return segments;
    if (has_usable_words(*last_result_)) throw CloudTranscriptUnproven(std::string(kFinalNotAvailable));
    if (!recovery) throw CloudTranscriptionFailed(std::string(kFinalWithoutWords));
  }

  // A failed job gets a new key from the record's update time; any other
  // start replays the first answer instead of billing a second job.
  const std::string marker =
      record.transcript_status == "failed" ? record.updated_at : (recovery ? "recovery" : "initial");
  if (recovery && !digest) throw core::ValueError(std::string(kRepairNeedsDigest));
  api::TranscribeOptions job;
  job.vocabulary = options_.vocabulary;
  job.language = options_.language;
  job.idempotency_key =
      transcription_key(meeting_id_, options_.vocabulary, options_.language, marker, recovery ? digest : std::nullopt);
  job.recover_empty_final = recovery;
  if (recovery) job.recovery_audio_sha256 = digest;
  try {
    (void)routes_.transcribe(meeting_id_, job);
  } catch (const api::ConflictError&) {
    if (!recovery) throw;
    const api::RemoteMeeting now = read_meeting();
    if (now.transcript_status == "final") {
      std::vector<core::Segment> segments = fetch(now.transcript_status, speaker);
      if (proof_) return segments;
    }
    throw;
  }
  log_lifecycle("batch_admitted");

  const std::string status = await_terminal();
  if (status == "expired") throw CloudTranscriptExpired(std::string(kTranscriptExpired));
  if (status == "failed") raise_failed_job();
  std::vector<core::Segment> segments = fetch(status, speaker);
  if (!proof_) throw CloudTranscriptUnproven(std::string(kUsableFinalNotAvailable));
  return segments;
}

std::vector<core::Segment> CloudTranscriber::fetch(const std::string& record_status,
                                                   const std::optional<std::string>& speaker) {
  proof_ = false;
  last_result_.reset();
  last_named_meeting_.reset();
  TranscriptRead read = reader_->transcript(meeting_id_);
  last_result_ = std::move(read.transcript);
  last_named_meeting_ = std::move(read.meeting_id);
  const api::RemoteTranscript& transcript = *last_result_;
  if (transcript.status == "expired") throw CloudTranscriptExpired(std::string(kTranscriptExpired));
  const bool same_meeting = !last_named_meeting_ || *last_named_meeting_ == meeting_id_;
  proof_ = same_meeting && record_status == "final" && transcript.status == "final" && transcript.pass == "batch" &&
           has_usable_words(transcript);
  return labelled(transcript.segments(), speaker);
}

void CloudTranscriber::raise_failed_job() {
  proof_ = false;
  const std::string generic = fmt::format("The backend could not transcribe meeting {}.", meeting_id_);
  try {
    TranscriptRead read = reader_->transcript(meeting_id_);
    last_result_ = std::move(read.transcript);
    last_named_meeting_ = std::move(read.meeting_id);
  } catch (const api::SealedContentError&) {
    if (reader_->account_bound()) throw;
    throw CloudTranscriptionFailed(generic);
  } catch (const api::SealedContentRefusal&) {
    if (reader_->account_bound()) throw;
    throw CloudTranscriptionFailed(generic);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    diagnostics::log_event("journal.read_failed",
                           {{"state", "sealed"},
                            {"stage", "read"},
                            {"error_class", diagnostics::failure_type_token(failure, diagnostics::kErrorClasses)},
                            {"errno", optional_int(errno_of(failure))},
                            {"winerror", nullptr},
                            {"cleanup_error_class", nullptr},
                            {"cleanup_errno", nullptr},
                            {"cleanup_winerror", nullptr},
                            {"record_offset", nullptr}});
    throw CloudTranscriptionFailed(generic);
  }
  if (last_result_->status == "failed" && last_result_->failure_code == "no_speech") {
    throw CloudTranscriptionFailed(std::string(kNoSpeech));
  }
  throw CloudTranscriptionFailed(generic);
}

std::string CloudTranscriber::await_terminal() {
  const auto deadline =
      monotonic_.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(options_.poll_timeout);
  for (;;) {
    const std::string status = read_meeting().transcript_status;
    if (is_terminal(status)) return status;
    if (monotonic_.now() >= deadline) {
      throw CloudTranscriptionFailed(
          fmt::format("Timed out after {:.0f}s waiting for the transcript of meeting {} (last status: '{}').",
                      options_.poll_timeout.count(), meeting_id_, status));
    }
    sleep_.sleep_for(std::chrono::duration_cast<std::chrono::steady_clock::duration>(options_.poll_interval));
  }
}

void CloudTranscriber::log_lifecycle(std::string_view stage) const {
  diagnostics::log_event("upload.lifecycle", {{"stage", stage},
                                              {"attempt", upload_attempt_},
                                              {"bytes", wav_bytes_},
                                              {"errno", nullptr},
                                              {"winerror", nullptr}});
}

}  // namespace elvarin::transcription
