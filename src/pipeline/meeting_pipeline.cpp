// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pipeline/meeting_pipeline.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "audio/journal/encrypted_recording_buffer.h"
#include "audio/journal/recording_journal_session.h"
#include "core/diagnostics/runtime_logging.h"
#include "core/unicode.h"
#include "core/uuid7.h"
#include "notes/server_notes_generator.h"
#include "pipeline/meeting_pipeline_text.h"
#include "transcription/cloud_transcriber.h"
#include "transcription/recovery_decision.h"

namespace elvarin::pipeline {
namespace {

// Turns a capture into a saved meeting: it transcribes the audio, optionally writes notes, saves
// the record under the account lock and then settles what happens to the recording.
// process_captured() drives these steps for both a live capturer and a ready capture, which meet
// in resolved_capture(). Until the save returns, a failure keeps journaled audio for recovery,
// except for an expired cloud transcript, which erases it. After the save, the audio is erased
// only when the cloud transcriber holds proof of the final transcript.
constexpr std::string_view kTrigger = "processing_failure";
constexpr audio::Seconds kJournalBound{2.0};

// Segments holding nothing but whitespace count as no text, so a transcript of blanks is treated
// like an empty one.
bool has_text(const std::vector<core::Segment>& segments) {
  return std::any_of(segments.begin(), segments.end(),
                     [](const core::Segment& s) { return !core::unicode::trim(s.text).empty(); });
}

// Drops the run's progress callback however the run ends.
class ProgressScope {
 public:
  explicit ProgressScope(ProgressCallback& slot) : slot_(slot) {}
  // Without this the pipeline would keep the callback, and whatever it captured, after the run has
  // returned or thrown.
  ~ProgressScope() { slot_ = nullptr; }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  ProgressCallback& slot_;
};

// Turns a throwing accessor into null, which lets the noexcept functions below go on to the other
// channel.
std::shared_ptr<audio::SampleBuffer> mic_of(const audio::CapturedAudio& capture) noexcept {
  try {
    return capture.mic();
  } catch (...) {
    // A recovery journal that cannot be opened has no buffer to visit.
    return nullptr;
  }
}

std::shared_ptr<audio::SampleBuffer> loopback_of(const audio::CapturedAudio& capture) noexcept {
  try {
    return capture.loopback();
  } catch (...) {
    // As for the microphone.
    return nullptr;
  }
}

}  // namespace

MeetingPipeline::MeetingPipeline(audio::CapturedAudio capture, transcription::Transcriber& transcriber,
                                 notes::NotesGenerator& notes_generator, storage::MeetingStore& store,
                                 const core::AppConfig& config, std::optional<std::string> meeting_id,
                                 AccountDataLock& account_data_lock, MeetingPipelineOptions options)
    : MeetingPipeline(nullptr, transcriber, notes_generator, store, config, std::move(meeting_id), account_data_lock,
                      options) {
  // The shared constructor was given no live capturer, so the capture must be set here:
  // resolved_capture() would otherwise go through a null pointer.
  capture_ = std::move(capture);
}

MeetingPipeline::MeetingPipeline(audio::AudioCapturer& capturer, transcription::Transcriber& transcriber,
                                 notes::NotesGenerator& notes_generator, storage::MeetingStore& store,
                                 const core::AppConfig& config, std::optional<std::string> meeting_id,
                                 AccountDataLock& account_data_lock, MeetingPipelineOptions options)
    : MeetingPipeline(&capturer, transcriber, notes_generator, store, config, std::move(meeting_id), account_data_lock,
                      options) {}

// The account and server address are copied now and compared again at the save, so a switch during
// recording or processing is noticed. cloud_ stays null for any other kind of transcriber; such a
// run never has the proof that dispose_after_save() asks for.
MeetingPipeline::MeetingPipeline(audio::AudioCapturer* live, transcription::Transcriber& transcriber,
                                 notes::NotesGenerator& notes_generator, storage::MeetingStore& store,
                                 const core::AppConfig& config, std::optional<std::string> meeting_id,
                                 AccountDataLock& account_data_lock, const MeetingPipelineOptions& options)
    : live_(live),
      transcriber_(transcriber),
      cloud_(dynamic_cast<const transcription::CloudTranscriber*>(&transcriber)),
      notes_generator_(notes_generator),
      store_(store),
      account_data_lock_(account_data_lock),
      meeting_id_(std::move(meeting_id)),
      expected_account_(config.cache_owner_id),
      expected_service_(config.server_url),
      language_(config.language),
      wall_(options.wall != nullptr ? *options.wall : core::system_wall_clock()),
      zone_(options.zone != nullptr ? *options.zone : core::local_time_zone()),
      representation_(options.representation) {}

void MeetingPipeline::start() {
  if (running_) throw core::RuntimeError(std::string(kAlreadyCapturingMessage));
  if (live_ == nullptr) throw core::RuntimeError("MeetingPipeline has no live capturer to start.");
  started_at_ = utc_seconds_text(wall_.now());
  live_->start();
  // Set last, so a capturer that throws on starting leaves the pipeline not running and start()
  // may be called again.
  running_ = true;
}

audio::CaptureLevels MeetingPipeline::levels() const {
  if (!running_ || live_ == nullptr) return {};
  return live_->levels();
}

core::Meeting MeetingPipeline::stop(const std::optional<std::string>& title, bool generate_notes,
                                    ProgressCallback on_progress) {
  if (!running_) throw core::RuntimeError(std::string(kNotRunningMessage));
  // Cleared before the processing, so a run that fails cannot be stopped a second time.
  running_ = false;
  return process_captured(*started_at_, title, generate_notes, std::move(on_progress));
}

// The first call on a live pipeline stops the device and takes its buffers; later calls answer the
// same capture, since capture_ is then set.
audio::CapturedAudio& MeetingPipeline::resolved_capture() {
  if (!capture_) {
    // The device stops first, so its buffers can leave the slots.
    live_->stop();
    capture_ = audio::CapturedAudio::take_from(*live_);
  }
  return *capture_;
}

core::Meeting MeetingPipeline::process_captured(std::string_view started_at, const std::optional<std::string>& title,
                                                bool generate_notes, ProgressCallback on_progress) {
  progress_ = std::move(on_progress);
  const ProgressScope progress_scope(progress_);
  last_warning_.clear();
  audio::CapturedAudio& capture = resolved_capture();
  // Taken before transcription, so the time spent on transcript and notes does not move the end of
  // the meeting.
  std::string ended_at = end_time(capture, started_at);

  std::optional<core::Meeting> meeting;
  try {
    capture.stop();
    core::Transcript transcript = build_transcript(capture);
    emit(STAGE_WRITING_NOTES);
    std::optional<core::Notes> notes = generate_notes ? this->generate_notes(transcript) : std::nullopt;
    emit(STAGE_SAVING);
    meeting = build_meeting(capture, started_at, std::move(ended_at), title, std::move(transcript), std::move(notes));
    // The turning point of the run: an exception up to here goes to the handlers below, which
    // treat the meeting as not saved.
    save_if_account_current(*meeting);
  } catch (const transcription::CloudTranscriptExpired&) {
    // A cleanup failure replaces the expiry and writes no decision; the
    // worker seals what is left.
    erase_capturer_audio(capture);
    transcription::log_recovery_decision(cloud_, kTrigger, false, "discard", "retention");
    throw;
  } catch (...) {
    // A final record without the proven batch transcript reads apart from
    // an ordinary failed attempt.
    const std::string_view reason = transcription::retained_failure_reason(std::current_exception());
    // This cannot throw, so the rethrow below still carries the exception that ended the run.
    preserve_capturer_audio(capture);
    transcription::log_recovery_decision(cloud_, kTrigger, false, "retain", reason);
    throw;
  }
  // Outside the try block, because the meeting is stored by now and trouble with the audio must
  // not be logged as a failed run.
  dispose_after_save(capture);
  return std::move(*meeting);
}

void MeetingPipeline::dispose_after_save(const audio::CapturedAudio& capture) {
  // A saved meeting alone does not permit erasing. Without proof of the final transcript the
  // journal is kept, while a capture held only in memory is zeroed by the same call.
  if (cloud_ == nullptr || !cloud_->final_transcript_proof()) {
    preserve_capturer_audio(capture);
    last_warning_ = std::string(kFinalPendingWarning);
    transcription::log_recovery_decision(cloud_, kTrigger, true, "retain", "final_pending");
    return;
  }
  try {
    erase_capturer_audio(capture);
  } catch (...) {
    // The meeting is saved; the recording stays sealed for a later cleanup.
    preserve_capturer_audio(capture);
    // A warning about failed notes takes precedence here, whereas the pending-transcript warning
    // above replaces it.
    if (last_warning_.empty()) last_warning_ = std::string(kRecoveryCleanupWarning);
    transcription::log_recovery_decision(cloud_, kTrigger, true, "retain", "cleanup_pending");
    return;
  }
  transcription::log_recovery_decision(cloud_, kTrigger, true, "discard", "final_confirmed");
}

std::string MeetingPipeline::end_time(const audio::CapturedAudio& capture, std::string_view started_at) const {
  const std::string now = utc_seconds_text(wall_.now());
  try {
    // A retry may run long after the recording, so the present time would be wrong. The end is
    // instead the start moved by the longer channel: with 1500 s and 1800 s, 1800 s count.
    if (!capture.is_recovery_retry()) return now;
    const audio::Seconds recorded = std::max(capture.mic()->duration_seconds(), capture.loopback()->duration_seconds());
    return shifted_time(started_at, recorded).value_or(now);
  } catch (...) {
    // A journal that cannot be read yet fails later, inside the run.
    return now;
  }
}

// Audio that yields no text is an error, but two empty buffers are not: they skip the transcriber
// and give a transcript without segments.
core::Transcript MeetingPipeline::build_transcript(const audio::CapturedAudio& capture) {
  const std::shared_ptr<audio::SampleBuffer> mic = capture.mic();
  const std::shared_ptr<audio::SampleBuffer> loopback = capture.loopback();
  const double local_duration = std::max(mic->duration_seconds(), loopback->duration_seconds()).count();
  emit(STAGE_TRANSCRIBING);

  const bool mic_empty = mic->length() == 0;
  const bool loopback_empty = loopback->length() == 0;
  std::vector<core::Segment> segments;
  if (!mic_empty || !loopback_empty) {
    if (transcriber_.reads_buffers()) {
      // When one side is silent from end to end, the speaker is known in advance; with both
      // present it stays unset. Both being empty was ruled out above, so the second test cannot
      // overwrite the first.
      std::optional<std::string> speaker;
      if (mic_empty) speaker = "Remote";
      if (loopback_empty) speaker = "You";
      segments = transcriber_.transcribe_buffers(*mic, loopback_empty ? nullptr : loopback.get(), speaker);
    } else {
      // Samples zero themselves when released, however the call ends.
      const audio::Samples mic_copy = mic->read_all();
      const audio::Samples loopback_copy = loopback->read_all();
      // The spans only view the copies, which therefore have to live until the transcriber
      // returns.
      const std::span<const float> mic_audio(mic_copy.data(), mic_copy.size());
      const std::span<const float> loopback_audio(loopback_copy.data(), loopback_copy.size());
      if (mic_copy.empty()) {
        segments = transcriber_.transcribe(loopback_audio, std::string("Remote"));
      } else if (!loopback_copy.empty()) {
        segments = transcriber_.transcribe(mic_audio, std::nullopt, loopback_audio);
      } else {
        segments = transcriber_.transcribe(mic_audio, std::string("You"));
      }
    }
  }
  emit(STAGE_IDENTIFYING_SPEAKERS);

  // A cloud result takes precedence for language and duration. Without one, the configured
  // language, then "auto", and the locally measured length are used.
  const api::RemoteTranscript* result = cloud_ != nullptr && cloud_->last_result() ? &*cloud_->last_result() : nullptr;
  std::string language = "auto";
  if (result != nullptr && !result->language().empty()) {
    language = result->language();
  } else if (language_ && !language_->empty()) {
    language = *language_;
  }
  // Thrown inside the try block of process_captured(), so the recording is preserved and no empty
  // meeting is saved.
  if ((!mic_empty || !loopback_empty) && !has_text(segments)) {
    throw EmptyTranscriptError(std::string(kEmptyTranscriptMessage));
  }
  core::Transcript transcript;
  transcript.segments = std::move(segments);
  transcript.language = std::move(language);
  transcript.duration = result != nullptr ? result->duration() : local_duration;
  return transcript;
}

std::optional<core::Notes> MeetingPipeline::generate_notes(const core::Transcript& transcript) {
  // Nothing was said, so the generator is not called and no warning is set.
  if (transcript.segments.empty()) return std::nullopt;
  try {
    return notes_generator_.generate(transcript_to_text(transcript));
  } catch (...) {
    // Notes never fail the run: the meeting is saved without them.
    last_warning_ = std::string(kNotesFailedWarning);
    return std::nullopt;
  }
}

core::Meeting MeetingPipeline::build_meeting(const audio::CapturedAudio& capture, std::string_view started_at,
                                             std::string ended_at, const std::optional<std::string>& title,
                                             core::Transcript transcript, std::optional<core::Notes> notes) const {
  core::Meeting meeting;
  // An id given at construction is kept, so the caller finds the meeting under the id it already
  // knows; otherwise a new one is made.
  meeting.id = meeting_id_ ? *meeting_id_ : core::uuid7();
  // Must come before the notes are moved into the meeting below, since the title may be taken from
  // them.
  meeting.title =
      resolve_title(title, notes ? std::optional<std::string>(notes->title) : std::nullopt, started_at, zone_);
  meeting.started_at = std::string(started_at);
  meeting.ended_at = std::move(ended_at);
  meeting.source = capture.source_kind();
  if (meeting.source.empty()) meeting.source = std::string(kDefaultSource);
  meeting.notes_mode = "cloud";
  meeting.transcript = std::move(transcript);
  meeting.notes = std::move(notes);
  if (representation_) meeting.representation = representation_();
  if (cloud_ != nullptr && cloud_->last_result()) meeting.transcript_provider = cloud_->last_result()->provider;
  // Only the server generator offers an envelope; with any other, the model, style and generation
  // time keep their defaults.
  const auto* server_notes = dynamic_cast<const notes::ServerNotesGenerator*>(&notes_generator_);
  if (server_notes != nullptr && server_notes->last_envelope()) {
    const api::NotesEnvelope& envelope = *server_notes->last_envelope();
    meeting.notes_model = envelope.model;
    meeting.notes_style_id = envelope.style_id;
    meeting.notes_generated_at = envelope.generated_at;
  }
  return meeting;
}

void MeetingPipeline::save_if_account_current(const core::Meeting& meeting) {
  // The GUI thread's account switch cannot fall between the test and the write.
  const std::lock_guard locked(account_data_lock_);
  const core::AppConfig current = account_data_lock_.configuration();
  // A pipeline built without an account is refused outright: without that test, an absent owner
  // would equal another absent owner and the save would go through.
  if (current.cache_cleanup_pending || current.authentication_transition_pending || !expected_account_ ||
      current.cache_owner_id != expected_account_ || current.server_url != expected_service_) {
    // This reaches the general handler in process_captured(), so the recording is kept although
    // the meeting is not written.
    throw AccountChangedError(std::string(kAccountChangedMessage));
  }
  // Runs once on each way out of the save: with the errno for an operating system error, with null
  // for success or any other exception. Both handlers rethrow, so logging never hides a failed
  // save.
  const auto log_close = [](core::diagnostics::LogValue error_number) {
    core::diagnostics::log_event(
        "cache.close",
        {{"owner", "meeting_cache"}, {"stage", "save_end"}, {"errno", error_number}, {"winerror", nullptr}});
  };
  try {
    store_.save(meeting);
  } catch (const core::OSError& error) {
    log_close(error.errno_value());
    throw;
  } catch (...) {
    log_close(nullptr);
    throw;
  }
  log_close(nullptr);
}

void MeetingPipeline::emit(int stage) const {
  // An exception from the callback is not caught here; it ends the run like any other failure
  // before the save.
  if (progress_) progress_(stage);
}

// Tries both channels even if the first fails, then throws one error that carries the first
// failure as its cause. A normal return therefore means that neither channel reported trouble.
void erase_capturer_audio(const audio::CapturedAudio& capture) {
  std::exception_ptr first;
  std::vector<const audio::RecordingJournalSession*> erased;
  for (int slot = 0; slot < 2; ++slot) {
    try {
      const std::shared_ptr<audio::SampleBuffer> buffer = slot == 0 ? capture.mic() : capture.loopback();
      auto* channel = dynamic_cast<audio::EncryptedRecordingBuffer*>(buffer.get());
      auto* journal = channel != nullptr ? dynamic_cast<audio::RecordingJournalSession*>(&channel->session()) : nullptr;
      if (journal == nullptr) {
        buffer->zero();
        continue;
      }
      // Both channels may belong to one journal, which is discarded once for the two of them.
      if (std::find(erased.begin(), erased.end(), journal) != erased.end()) continue;
      // Noted before the discard, so a journal whose discard throws is not tried again through the
      // second channel.
      erased.push_back(journal);
      // Readers of the journal are cancelled first, and the discard needs the token from that
      // step; each call is given the 2 s bound.
      const auto cancellation = journal->reader_cancellation(kJournalBound);
      journal->discard_with_token(cancellation.token(), kJournalBound);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) {
    CaptureCleanupError error{std::string(kCleanupFailedMessage)};
    error.set_cause(first);
    throw error;
  }
}

void preserve_capturer_audio(const audio::CapturedAudio& capture) noexcept {
  // Files and a key may stand behind a capture with a journal or an id even
  // when no buffer can be reached now (a recovery whose journal failed to
  // open), so only a capture proven RAM-only is scrubbed.
  bool keep = capture.journal() != nullptr || capture.recording_id().has_value();
  // Collected and not zeroed at once, because the second channel may still show that the capture
  // has a journal. With a plain microphone buffer and an encrypted loopback, nothing may be
  // scrubbed.
  std::vector<std::shared_ptr<audio::SampleBuffer>> ram;
  for (const auto& buffer : {mic_of(capture), loopback_of(capture)}) {
    if (buffer == nullptr) {
      keep = true;
      continue;
    }
    auto* channel = dynamic_cast<audio::EncryptedRecordingBuffer*>(buffer.get());
    if (channel == nullptr) {
      ram.push_back(buffer);
      continue;
    }
    keep = true;
    try {
      channel->preserve_for_recovery();
      // One sealed channel is enough, since both share the journal; the other is then left
      // untouched.
      return;
    } catch (...) {
      // The next channel seals the same journal another way, or nothing can.
    }
  }
  // Also taken when every attempt to seal has failed: the audio is left as it is, because zeroing
  // could destroy the only copy.
  if (keep) return;
  for (const auto& buffer : ram) {
    try {
      buffer->zero();
    } catch (...) {
      // Best effort: the other buffer is still scrubbed.
    }
  }
}

// Unlike preserve_capturer_audio(), this does not ask about a journal or a recording id. It zeroes
// each buffer it can reach, so call it only for audio that is to be given up.
void scrub_capturer_audio(const audio::CapturedAudio& capture) noexcept {
  for (const auto& buffer : {mic_of(capture), loopback_of(capture)}) {
    if (buffer == nullptr) continue;
    try {
      buffer->zero();
    } catch (...) {
      // Best effort: the other buffer is still scrubbed.
    }
  }
}

}  // namespace elvarin::pipeline
