// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>

#include "audio/samples.h"

namespace elvarin::audio {

// A lazy sequence of live-caption frames (16-bit little-endian PCM at 16 kHz,
// mono). The live-caption socket consumes it: it sends each non-empty frame
// as one binary message and its stop message once the frames end.
// Consumed once, from one thread.
class LiveFrameSource {
 public:
  virtual ~LiveFrameSource() = default;

  // Blocks until the next frame is ready; none once the frames have ended.
  // A failed buffer read propagates and ends the sequence.
  virtual std::optional<PcmBytes> next_frame() = 0;

 protected:
  LiveFrameSource() = default;
  LiveFrameSource(const LiveFrameSource&) = delete;
  LiveFrameSource& operator=(const LiveFrameSource&) = delete;
};

}  // namespace elvarin::audio
