// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/sample_buffer.h"
#include "core/transcript.h"

namespace elvarin::transcription {

inline constexpr std::string_view kNoCaptureStream = "A capture must have at least one of mic or loopback audio.";
inline constexpr std::string_view kBuffersNotSupported = "This transcriber does not read capture buffers.";

// Turns a finished recording into speaker-attributed segments, ordered by
// start time, in seconds from the start of the audio. With `speaker` every
// segment carries that label; otherwise the backend's labels stand.
class Transcriber {
 public:
  virtual ~Transcriber() = default;

  // Float samples at 16 kHz in [-1, 1]; `loopback` is the system-audio
  // channel, aligned sample for sample with the first.
  virtual std::vector<core::Segment> transcribe(std::span<const float> audio_16k_mono,
                                                const std::optional<std::string>& speaker = std::nullopt,
                                                std::optional<std::span<const float>> loopback = std::nullopt) = 0;

  // Whether transcribe_buffers reads stopped capture buffers in bounded
  // ranges; callers without it read the buffers whole.
  virtual bool reads_buffers() const noexcept { return false; }
  // core::RuntimeError kBuffersNotSupported unless reads_buffers().
  virtual std::vector<core::Segment> transcribe_buffers(const audio::SampleBuffer& mic,
                                                        const audio::SampleBuffer* loopback = nullptr,
                                                        const std::optional<std::string>& speaker = std::nullopt);

 protected:
  Transcriber() = default;
  Transcriber(const Transcriber&) = delete;
  Transcriber& operator=(const Transcriber&) = delete;
};

// The capture source tag the server meeting is created with: "mac-…" on
// "darwin", "win-…" elsewhere; core::ValueError kNoCaptureStream without
// either stream.
std::string meeting_source(bool has_loopback, bool has_mic = true, std::string_view platform = "win32");

}  // namespace elvarin::transcription
