// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "audio/sample_buffer.h"
#include "audio/samples.h"

namespace elvarin::audio {

// The RAM capture buffer. Despite the name it never wraps or overwrites: it
// grows by one owned chunk per append until the cap or zero(). One mutex
// guards everything and is held no longer than one copy, so the audio
// callback appending and readers on other threads never wait long.
class RingBuffer final : public SampleBuffer {
 public:
  // Throws core::ValueError "sample_rate must be positive" and
  // "max_duration_seconds must be positive". The cap is the integer part of
  // sample_rate * max_duration_seconds samples.
  explicit RingBuffer(int sample_rate = 16000, std::optional<Seconds> max_duration_seconds = std::nullopt);
  ~RingBuffer() override;

  int sample_rate() const override { return sample_rate_; }
  std::optional<Seconds> max_duration_seconds() const override { return max_duration_; }

  void append(std::span<const float> samples) override;
  bool limit_reached() const override;
  Samples read_all() const override;
  // Visits only the chunks that overlap the range (found by binary search),
  // so the cost does not grow with the recording.
  Samples copy_range(std::int64_t start, std::int64_t end) const override;
  Seconds duration_seconds() const override;
  std::int64_t length() const override;
  // Overwrites every stored sample with zeros, then drops the chunks, clears
  // the limit flag and counts the cap from zero again.
  void zero() override;

 private:
  const int sample_rate_;
  const std::optional<Seconds> max_duration_;
  const std::optional<std::int64_t> cap_;

  mutable std::mutex mutex_;
  std::vector<Samples> chunks_;
  std::vector<std::int64_t> starts_;  // first position of each chunk, ascending
  std::int64_t length_ = 0;
  bool limit_reached_ = false;
};

}  // namespace elvarin::audio
