// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/live_audio_frames.h"

#include <algorithm>
#include <utility>

#include "audio/live_pcm.h"
#include "core/error.h"

namespace elvarin::audio {
namespace {

// Turns two sample buffers that may still be growing into mixed PCM frames, one per call. The
// state machine in next_frame decides whether a frame may go out, emit moves the cursor past it,
// and encode_range copies the same range from both channels, mixes it and packs it as bytes.
// Polling and streaming alternate until a signal is seen; the finished phase is terminal.
constexpr int kLiveRate = 16000;

}  // namespace

Samples available_range(const SampleBuffer& buffer, std::int64_t start, std::int64_t end) {
  const std::int64_t length = buffer.length();
  // Without this return, a channel of length 1000 asked for [1600, 3200) would request 1600 to
  // 1000, a reversed range that RingBuffer rejects with ValueError.
  if (length <= start) return {};
  return buffer.copy_range(start, std::min(end, length));
}

LiveAudioFrames::LiveAudioFrames(std::shared_ptr<const SampleBuffer> mic, std::shared_ptr<const SampleBuffer> loopback,
                                 std::shared_ptr<StopSignal> stop, std::shared_ptr<StopSignal> abort,
                                 std::int64_t start_sample, std::int64_t frame_samples, Seconds poll)
    : mic_(std::move(mic)),
      loopback_(std::move(loopback)),
      stop_(std::move(stop)),
      abort_(std::move(abort)),
      frame_samples_(frame_samples),
      poll_(poll),
      cursor_(start_sample) {
  if (!mic_ || !loopback_ || !stop_) throw core::ValueError("Live frames need both buffers and a stop signal.");
  if (mic_->sample_rate() != kLiveRate || loopback_->sample_rate() != kLiveRate) {
    throw core::ValueError("Live transcription requires 16 kHz capture buffers.");
  }
  if (frame_samples <= 0 || !(poll.count() > 0.0)) {
    throw core::ValueError("Live frame and polling intervals must be positive.");
  }
  if (start_sample < 0) throw core::ValueError("Live start sample must be nonnegative.");
}

// The longer channel sets the pace, so a stalled one does not hold frames back; the mix fills its
// missing samples with zeros.
std::int64_t LiveAudioFrames::available() const { return std::max(mic_->length(), loopback_->length()); }

bool LiveAudioFrames::aborted() const { return abort_ && abort_->is_set(); }

PcmBytes LiveAudioFrames::encode_range(std::int64_t start, std::int64_t end) const {
  const Samples mic = available_range(*mic_, start, end);
  const Samples loopback = available_range(*loopback_, start, end);
  const Samples mixed = mix_live_samples(mic, loopback);
  return pcm16le(mixed);
}

// The cursor advances a full frame before encoding, even when end is nearer. With the cursor at
// 3200 and end at 4000, 800 samples go out and the cursor lands on 4800, which ends the drain.
PcmBytes LiveAudioFrames::emit(std::int64_t end) {
  const std::int64_t start = cursor_;
  cursor_ += frame_samples_;
  return encode_range(start, end);
}

std::optional<PcmBytes> LiveAudioFrames::next_frame() {
  try {
    for (;;) {
      switch (phase_) {
        case Phase::kPolling:
          if (stop_->is_set()) {
            // Fixed once, so audio appended after this point cannot prolong the drain.
            drain_end_ = available();
            phase_ = Phase::kDraining;
          } else if (aborted()) {
            phase_ = Phase::kFinished;
          } else {
            phase_ = Phase::kStreaming;
          }
          break;
        case Phase::kStreaming:
          // Whole frames only while recording; the available length is
          // read anew before each one.
          if (available() - cursor_ >= frame_samples_) {
            // The phase stays kStreaming between calls, so a backlog goes out without passing
            // through kPolling; abort must therefore be tested here too.
            if (aborted()) {
              phase_ = Phase::kFinished;
              break;
            }
            return emit(cursor_ + frame_samples_);
          }
          // An abort signal ends the wait at once.
          (abort_ ? abort_ : stop_)->wait_for(poll_);
          phase_ = Phase::kPolling;
          break;
        case Phase::kDraining:
          if (cursor_ < drain_end_ && !aborted()) return emit(std::min(cursor_ + frame_samples_, drain_end_));
          phase_ = Phase::kFinished;
          break;
        case Phase::kFinished:
          return std::nullopt;
      }
    }
  } catch (...) {
    phase_ = Phase::kFinished;
    throw;
  }
}

}  // namespace elvarin::audio
