// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "audio/samples.h"

namespace elvarin::audio {

// A capture buffer of canonical audio: the RAM RingBuffer and the recording
// journal's encrypted channel both offer it, and capture, live framing, the
// capture check, the upload and the pipeline read audio only through it.
//
// Positions are sample indices from the start of the recording. Every read
// returns a new array, so no caller ever holds memory the buffer may zero.
// All members are safe to call from any thread: one producer appends while
// readers copy ranges.
class SampleBuffer {
 public:
  virtual ~SampleBuffer() = default;

  // Samples per second (16000 for every capture buffer).
  virtual int sample_rate() const = 0;
  // The cap, or none.
  virtual std::optional<Seconds> max_duration_seconds() const = 0;

  // Queues or stores a copy of the block; silently cut at the cap. Never
  // does I/O, so it may run inside an audio callback.
  virtual void append(std::span<const float> samples) = 0;
  // True once an append was cut or refused at the cap.
  virtual bool limit_reached() const = 0;

  // Every readable sample, in order.
  virtual Samples read_all() const = 0;
  // The samples [start, end). Throws core::ValueError
  // "sample range must satisfy 0 <= start <= end" and core::IndexError
  // "sample range extends beyond the buffered audio" (end past length()).
  virtual Samples copy_range(std::int64_t start, std::int64_t end) const = 0;

  // Accepted samples / sample_rate(); may run ahead of length() where
  // accepted samples are still on their way to storage.
  virtual Seconds duration_seconds() const = 0;
  // Samples readable now through copy_range().
  virtual std::int64_t length() const = 0;

  // Scrubs: erases all audio and leaves the buffer empty.
  virtual void zero() = 0;

  // Members only the journal channel has; none elsewhere.
  // The writer's fatal error text.
  virtual std::optional<std::string> storage_error() const { return std::nullopt; }
  // Free room in the append queue, in samples.
  virtual std::optional<std::int64_t> remaining_queue_samples() const { return std::nullopt; }

 protected:
  SampleBuffer() = default;
  SampleBuffer(const SampleBuffer&) = delete;
  SampleBuffer& operator=(const SampleBuffer&) = delete;
};

}  // namespace elvarin::audio
