// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "audio/live_frame_source.h"
#include "audio/sample_buffer.h"
#include "audio/samples.h"
#include "audio/stop_signal.h"

namespace elvarin::audio {

// 100 ms at 16 kHz: a full frame is 3200 bytes.
inline constexpr std::int64_t SAMPLES_PER_FRAME = 1600;

// The samples [start, min(end, length)) of a buffer; empty when the buffer
// has not reached start yet.
Samples available_range(const SampleBuffer& buffer, std::int64_t start, std::int64_t end);

// Cuts the two growing capture buffers into live-caption frames. While the
// recording runs only whole frames go out, each mixing just its own range;
// after the stop signal the rest is drained, the last frame possibly short.
// Frames never overlap and no sample position is sent twice; a stream that
// lags behind the cursor misses those samples live (the upload has them).
// The abort signal ends the sequence at once, without draining.
//
// One object per live connection, consumed once on the sending thread; the
// buffers and signals are shared with the capture and the worker.
class LiveAudioFrames final : public LiveFrameSource {
 public:
  // Throws core::ValueError "Live transcription requires 16 kHz capture
  // buffers.", "Live frame and polling intervals must be positive." and
  // "Live start sample must be nonnegative.". abort may be null.
  LiveAudioFrames(std::shared_ptr<const SampleBuffer> mic, std::shared_ptr<const SampleBuffer> loopback,
                  std::shared_ptr<StopSignal> stop, std::shared_ptr<StopSignal> abort = nullptr,
                  std::int64_t start_sample = 0, std::int64_t frame_samples = SAMPLES_PER_FRAME,
                  Seconds poll = Seconds(0.04));

  std::optional<PcmBytes> next_frame() override;

 private:
  // kPolling tests the signals, kStreaming sends whole frames until too few
  // samples are buffered and then waits one poll interval, kDraining sends
  // what was buffered when the stop signal was seen.
  enum class Phase { kPolling, kStreaming, kDraining, kFinished };

  std::int64_t available() const;
  bool aborted() const;
  // Frame bytes of [start, end); the audio copies are zeroed as they go.
  PcmBytes encode_range(std::int64_t start, std::int64_t end) const;
  PcmBytes emit(std::int64_t end);

  std::shared_ptr<const SampleBuffer> mic_;
  std::shared_ptr<const SampleBuffer> loopback_;
  std::shared_ptr<StopSignal> stop_;
  std::shared_ptr<StopSignal> abort_;
  const std::int64_t frame_samples_;
  const Seconds poll_;

  Phase phase_ = Phase::kPolling;
  std::int64_t cursor_;
  std::int64_t drain_end_ = 0;
};

}  // namespace elvarin::audio
