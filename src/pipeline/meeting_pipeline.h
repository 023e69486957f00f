// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "audio/capture/audio_capturer.h"
#include "core/clock.h"
#include "core/config/app_config.h"
#include "core/error.h"
#include "core/meeting.h"
#include "notes/notes_generator.h"
#include "storage/meeting_store.h"
#include "transcription/transcriber.h"

namespace elvarin::transcription {
class CloudTranscriber;
}

namespace elvarin::pipeline {

// Progress stages, in the order a run reports them.
inline constexpr int STAGE_TRANSCRIBING = 0;
inline constexpr int STAGE_IDENTIFYING_SPEAKERS = 1;
inline constexpr int STAGE_WRITING_NOTES = 2;
inline constexpr int STAGE_SAVING = 3;

inline constexpr std::string_view kNotesFailedWarning =
    "The transcript is saved and synced, but notes could not be written just now. Open the meeting and try "
    "generating them again.";
inline constexpr std::string_view kRecoveryCleanupWarning =
    "The meeting is safe, but its encrypted recovery copy could not be erased yet. Elvarin will retry secure cleanup.";
inline constexpr std::string_view kFinalPendingWarning =
    "The encrypted recording was kept for recovery because a final batch transcript has not been confirmed.";
inline constexpr std::string_view kEmptyTranscriptMessage =
    "The transcription service returned no usable transcript for a non-empty recording. The encrypted recording was "
    "kept for recovery.";
inline constexpr std::string_view kAccountChangedMessage =
    "The account changed while this meeting was processing; the local result was discarded.";
inline constexpr std::string_view kCleanupFailedMessage = "Encrypted capture cleanup did not complete.";
inline constexpr std::string_view kAlreadyCapturingMessage = "MeetingPipeline is already capturing.";
inline constexpr std::string_view kNotRunningMessage = "MeetingPipeline is not running; call start() first.";
// The meeting source when the capture names no kind.
inline constexpr std::string_view kDefaultSource = "win-dual";

// Samples were recorded but no segment carries text.
ELVARIN_DEFINE_ERROR(EmptyTranscriptError, core::RuntimeError, "RuntimeError");
// The configured account or service is no longer the one the run began with.
ELVARIN_DEFINE_ERROR(AccountChangedError, core::RuntimeError, "RuntimeError");
// A strict erasure left something behind; the first failure is the cause.
ELVARIN_DEFINE_ERROR(CaptureCleanupError, core::RuntimeError, "RuntimeError");

// The main window's re-entrant account-data lock, with the configuration
// as it stands while the lock is held (the GUI thread may switch the
// account at any other moment).
class AccountDataLock {
 public:
  virtual ~AccountDataLock() = default;
  virtual void lock() = 0;
  virtual void unlock() = 0;
  // Called only while this thread holds the lock.
  virtual core::AppConfig configuration() const = 0;
};

using ProgressCallback = std::function<void(int stage)>;

struct MeetingPipelineOptions {
  const core::WallClock* wall = nullptr;  // the system clock when null
  const core::TimeZone* zone = nullptr;   // the local zone when null
  // The representation the built meeting takes, asked once the transcript
  // and notes are read ("sealed" when the server answered them sealed);
  // "plaintext" when null.
  std::function<std::string()> representation;
};

// Turns one finished recording into a saved Meeting: transcribes it, asks
// for notes, builds the meeting, saves it only while the account the run
// began with is still the configured one, then erases the recording's
// journal (on a proven final transcript or an expiry) or seals it for a
// later recovery, and writes one "recovery.decision" record. The meeting is
// saved before its journal is erased, so a crash between the two leaves
// both.
//
// The transcriber, generator, store and lock are borrowed and must outlive
// the pipeline. Proof and provenance come from a CloudTranscriber and a
// ServerNotesGenerator; other implementations give none.
//
// Thread: one worker thread; the progress callback runs on it. One object
// serves one recording.
class MeetingPipeline {
 public:
  // The capture of a live Stop or a recovery retry. The expected account
  // and service are `config`'s cache_owner_id and server_url.
  MeetingPipeline(audio::CapturedAudio capture, transcription::Transcriber& transcriber,
                  notes::NotesGenerator& notes_generator, storage::MeetingStore& store, const core::AppConfig& config,
                  std::optional<std::string> meeting_id, AccountDataLock& account_data_lock,
                  MeetingPipelineOptions options = {});
  // A live capturer the pipeline starts and stops itself (borrowed).
  MeetingPipeline(audio::AudioCapturer& capturer, transcription::Transcriber& transcriber,
                  notes::NotesGenerator& notes_generator, storage::MeetingStore& store, const core::AppConfig& config,
                  std::optional<std::string> meeting_id, AccountDataLock& account_data_lock,
                  MeetingPipelineOptions options = {});
  MeetingPipeline(const MeetingPipeline&) = delete;
  MeetingPipeline& operator=(const MeetingPipeline&) = delete;

  // Live capturer only: core::RuntimeError kAlreadyCapturingMessage on a
  // second start; stamps the start time (UTC, to the second).
  void start();
  bool is_running() const noexcept { return running_; }
  // The capturer's levels while running, else zeros.
  audio::CaptureLevels levels() const;
  // core::RuntimeError kNotRunningMessage unless running; then processes.
  core::Meeting stop(const std::optional<std::string>& title = std::nullopt, bool generate_notes = true,
                     ProgressCallback on_progress = nullptr);

  // The one run over the stopped capture; `started_at` is ISO-8601. Every
  // failure but a notes failure propagates after the journal was sealed
  // (or erased, for an expired transcript).
  core::Meeting process_captured(std::string_view started_at, const std::optional<std::string>& title = std::nullopt,
                                 bool generate_notes = true, ProgressCallback on_progress = nullptr);
  // The friendly warning of the last run; empty when there is none.
  const std::string& last_warning() const noexcept { return last_warning_; }
  // Saves under the account-data lock, or AccountChangedError when the
  // configured account, service or transition state moved; store failures
  // propagate.
  void save_if_account_current(const core::Meeting& meeting);

 private:
  audio::CapturedAudio& resolved_capture();
  std::string end_time(const audio::CapturedAudio& capture, std::string_view started_at) const;
  core::Transcript build_transcript(const audio::CapturedAudio& capture);
  std::optional<core::Notes> generate_notes(const core::Transcript& transcript);
  core::Meeting build_meeting(const audio::CapturedAudio& capture, std::string_view started_at, std::string ended_at,
                              const std::optional<std::string>& title, core::Transcript transcript,
                              std::optional<core::Notes> notes) const;
  void dispose_after_save(const audio::CapturedAudio& capture);
  void emit(int stage) const;

  // What both public constructors share; `live` is null for a finished capture.
  MeetingPipeline(audio::AudioCapturer* live, transcription::Transcriber& transcriber,
                  notes::NotesGenerator& notes_generator, storage::MeetingStore& store, const core::AppConfig& config,
                  std::optional<std::string> meeting_id, AccountDataLock& account_data_lock,
                  const MeetingPipelineOptions& options);

  std::optional<audio::CapturedAudio> capture_;
  audio::AudioCapturer* live_ = nullptr;
  transcription::Transcriber& transcriber_;
  const transcription::CloudTranscriber* cloud_;
  notes::NotesGenerator& notes_generator_;
  storage::MeetingStore& store_;
  AccountDataLock& account_data_lock_;
  const std::optional<std::string> meeting_id_;
  const std::optional<std::string> expected_account_;
  const std::string expected_service_;
  const std::optional<std::string> language_;
  const core::WallClock& wall_;
  const core::TimeZone& zone_;
  const std::function<std::string()> representation_;

  std::optional<std::string> started_at_;
  bool running_ = false;
  ProgressCallback progress_;
  std::string last_warning_;
};

// Erases both buffers, a journal's through reader cancellation and a
// bounded discard; CaptureCleanupError when anything failed.
void erase_capturer_audio(const audio::CapturedAudio& capture);
// Seals the journal behind the buffers (the first channel that seals), or
// scrubs RAM-only buffers. A capture with a journal or a recording id, or a
// buffer that cannot be reached, is never scrubbed. Never throws.
void preserve_capturer_audio(const audio::CapturedAudio& capture) noexcept;
// Zeroes both buffers, ignoring every failure.
void scrub_capturer_audio(const audio::CapturedAudio& capture) noexcept;

}  // namespace elvarin::pipeline
