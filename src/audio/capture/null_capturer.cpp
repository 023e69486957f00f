// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/capture/null_capturer.h"

namespace elvarin::audio {

// Feeds injected, already converted samples into a buffer and reports an interruption whenever the
// capturer is not running.
NullCapturer::NullCapturer(int sample_rate, double max_recording_seconds)
    : AudioCapturer(sample_rate, max_recording_seconds) {}

std::optional<std::string> NullCapturer::interruption_reason() {
  if (running_.load()) return std::nullopt;
  return "Audio capture stopped unexpectedly.";
}

void NullCapturer::inject(const Samples& converted, SampleBuffer& buffer, std::atomic<double>& level) {
  if (!converted.empty()) buffer.append(converted);
  // An empty block appends nothing but still replaces the level.
  level.store(rms(converted));
}

}  // namespace elvarin::audio
