// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "transcription/transcriber.h"

#include "core/error.h"

namespace elvarin::transcription {

// Supplies the default for transcribers that do not read capture buffers, which throws so that an
// unsupported call cannot pass for an empty transcript, and picks a meeting's source tag.
std::vector<core::Segment> Transcriber::transcribe_buffers(const audio::SampleBuffer&, const audio::SampleBuffer*,
                                                           const std::optional<std::string>&) {
  throw core::RuntimeError(std::string(kBuffersNotSupported));
}

std::string meeting_source(bool has_loopback, bool has_mic, std::string_view platform) {
  if (!has_loopback && !has_mic) throw core::ValueError(std::string(kNoCaptureStream));
  const bool mac = platform == "darwin";
  if (has_mic && has_loopback) return mac ? "mac-dual" : "win-dual";
  if (has_mic) return mac ? "mac-mic" : "win-mic";
  // Only loopback is left here, since the first check refused a capture with neither stream.
  return mac ? "mac-system" : "win-loopback";
}

}  // namespace elvarin::transcription
