// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/routes/content_routes.h"
#include "api/wire/content/meeting_records.h"
#include "audio/sample_buffer.h"
#include "core/clock.h"
#include "core/error.h"
#include "transcription/transcriber.h"
#include "transcription/transcript_reader.h"

namespace elvarin::transcription {

using Seconds = std::chrono::duration<double>;

inline constexpr Seconds DEFAULT_POLL_INTERVAL{3.0};
inline constexpr Seconds DEFAULT_POLL_TIMEOUT{1800.0};
// Block size of the whole-file hash of a recovery job.
inline constexpr std::size_t DIGEST_CHUNK_BYTES = 1048576;

inline constexpr std::string_view kTranscriptExpired =
    "This recording reached the organization's retention deadline. Its encrypted recovery audio was securely erased.";
inline constexpr std::string_view kFinalNotAvailable = "A final batch transcript is not available yet.";
inline constexpr std::string_view kFinalWithoutWords = "The final transcript contains no usable words.";
inline constexpr std::string_view kUsableFinalNotAvailable = "A usable final batch transcript is not available yet.";
inline constexpr std::string_view kTranscriptionCancelled = "Transcription was cancelled.";
inline constexpr std::string_view kRepairNeedsDigest =
    "Legacy empty-final repair requires an exact audio payload digest.";
inline constexpr std::string_view kNoSpeech =
    "No speech was detected in this recording. Check that the correct microphone is selected and audible, then retry "
    "the encrypted recording.";

// The batch pass failed, produced nothing usable, timed out or was
// cancelled. Texts that name the meeting are exception text only.
ELVARIN_DEFINE_ERROR(CloudTranscriptionFailed, core::RuntimeError, "CloudTranscriptionFailed");
// The meeting record says "final" but the transcript fetched for it is not
// the proven batch result (a streaming pass, another meeting's transcript):
// a settled answer, not a wait that a later poll may end.
ELVARIN_DEFINE_ERROR(CloudTranscriptUnproven, CloudTranscriptionFailed, "CloudTranscriptUnproven");
// The organisation's retention policy expired the transcript.
ELVARIN_DEFINE_ERROR(CloudTranscriptExpired, core::RuntimeError, "CloudTranscriptExpired");

// "transcribe-v1-" (or "transcribe-recovery-v1-" with a digest) and the
// lowercase hex SHA-256 of the request's members as sorted, compact JSON
// with non-ASCII text written as UTF-8.
std::string transcription_key(std::string_view meeting_id, const std::vector<std::string>& vocabulary,
                              const std::optional<std::string>& language, std::string_view attempt_marker,
                              const std::optional<std::string>& audio_sha256 = std::nullopt);

struct CloudTranscriberOptions {
  std::vector<std::string> vocabulary;  // keyterm hints, in order
  std::optional<std::string> language;  // BCP-47; none: the backend detects it
  Seconds poll_interval = DEFAULT_POLL_INTERVAL;
  Seconds poll_timeout = DEFAULT_POLL_TIMEOUT;
  core::Sleeper* sleep = nullptr;                   // the system sleeper when null
  const core::MonotonicClock* monotonic = nullptr;  // the system clock when null
  // Only for audio from a journal kept from an earlier attempt: allows the
  // backend's repair of a final transcript without words.
  bool recover_empty_final = false;
  // Asked before and during the upload; empty means always allowed.
  std::function<bool()> retry_allowed;
};

// The batch transcriber of one meeting whose server record exists: uploads
// the recording as a 16 kHz 16-bit WAV, starts one billable job under an
// idempotency key derived from the request, polls the meeting until the
// transcript is terminal, and fetches it through the content reader. Its
// verdict, final_transcript_proof(), is true only when the transcript of
// the latest fetch is this meeting's final batch result and carries words;
// the journal is erased on that verdict alone. Buffers are never erased
// here.
//
// Thread: the pipeline worker's, with that worker's client (borrowed; it
// must outlive the transcriber). After the run the GUI thread may read
// meeting_id(), final_transcript_proof() and last_result().
class CloudTranscriber final : public Transcriber {
 public:
  // `reader` must not be null.
  CloudTranscriber(api::ElvarinClient& client, std::string meeting_id, std::shared_ptr<TranscriptReader> reader,
                   CloudTranscriberOptions options = {});

  const std::string& meeting_id() const noexcept { return meeting_id_; }
  bool final_transcript_proof() const noexcept { return proof_; }
  const std::optional<api::RemoteTranscript>& last_result() const noexcept { return last_result_; }
  // The meeting the last fetched transcript names, when it names one.
  const std::optional<std::string>& last_result_meeting_id() const noexcept { return last_named_meeting_; }

  // The in-memory path: the whole WAV in one buffer, zeroed after upload.
  std::vector<core::Segment> transcribe(std::span<const float> audio_16k_mono,
                                        const std::optional<std::string>& speaker = std::nullopt,
                                        std::optional<std::span<const float>> loopback = std::nullopt) override;

  bool reads_buffers() const noexcept override { return true; }
  // The production path over stopped capture buffers, read in bounded
  // ranges under the journal's read leases, with one retry of a closed
  // handle. Both buffers empty: no segments and no network call.
  std::vector<core::Segment> transcribe_buffers(const audio::SampleBuffer& mic,
                                                const audio::SampleBuffer* loopback = nullptr,
                                                const std::optional<std::string>& speaker = std::nullopt) override;

 private:
  struct FailureFields {
    std::string error_class;
    std::optional<int> errno_value;
  };

  bool allowed() const;
  std::optional<std::vector<core::Segment>> reuse_final(const std::optional<std::string>& speaker);
  void upload_buffers(const audio::SampleBuffer& mic, const audio::SampleBuffer* loopback,
                      std::optional<std::string>& digest);
  std::vector<core::Segment> finish(const std::optional<std::string>& digest,
                                    const std::optional<std::string>& speaker);
  std::vector<core::Segment> fetch(const std::string& record_status, const std::optional<std::string>& speaker);
  [[noreturn]] void raise_failed_job();
  api::RemoteMeeting read_meeting();
  std::string await_terminal();
  void log_lifecycle(std::string_view stage) const;

  api::ContentRoutes routes_;
  std::string meeting_id_;
  std::shared_ptr<TranscriptReader> reader_;
  CloudTranscriberOptions options_;
  core::Sleeper& sleep_;
  const core::MonotonicClock& monotonic_;

  int upload_attempt_ = 1;
  std::uint64_t wav_bytes_ = 0;
  bool known_empty_final_ = false;
  bool proof_ = false;
  std::optional<api::RemoteTranscript> last_result_;
  std::optional<std::string> last_named_meeting_;
};

}  // namespace elvarin::transcription
