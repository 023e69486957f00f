// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/ring_buffer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/error.h"
#include "security/zero_buffer.h"

namespace elvarin::audio {
namespace {

// Stores captured samples as a list of chunks, with a parallel list of their start positions that
// lets a range read find its first chunk quickly. Appends extend both lists and the running length
// together under the mutex, and readers copy out under the same mutex, so they see the three in
// step. The optional cap is worked out once at construction and checked on each non-empty append.
std::optional<Seconds> checked_cap_seconds(int sample_rate, std::optional<Seconds> max_duration) {
  if (sample_rate <= 0) throw core::ValueError("sample_rate must be positive");
  // The negated test also refuses NaN.
  if (max_duration && !(max_duration->count() > 0.0)) {
    throw core::ValueError("max_duration_seconds must be positive");
  }
  return max_duration;
}

// Rounds down, so a very short duration can give a cap of 0, and the first non-empty append then
// only sets the limit flag. The large-value test must precede the cast, because converting a
// double that does not fit in int64 is undefined.
std::optional<std::int64_t> cap_samples(int sample_rate, std::optional<Seconds> max_duration) {
  if (!max_duration) return std::nullopt;
  const double samples = std::floor(sample_rate * max_duration->count());
  // A cap beyond any possible recording (infinity included) never cuts.
  if (samples >= 9.0e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(samples);
}

}  // namespace

RingBuffer::RingBuffer(int sample_rate, std::optional<Seconds> max_duration_seconds)
    : sample_rate_(sample_rate),
      max_duration_(checked_cap_seconds(sample_rate, max_duration_seconds)),
      cap_(cap_samples(sample_rate, max_duration_seconds)) {}

RingBuffer::~RingBuffer() = default;

void RingBuffer::append(std::span<const float> samples) {
  if (samples.empty()) return;
  // Copied before the lock so the lock covers bookkeeping only.
  Samples chunk(samples.begin(), samples.end());
  std::lock_guard lock(mutex_);
  if (cap_) {
    const std::int64_t remaining = std::max<std::int64_t>(0, *cap_ - length_);
    if (remaining == 0) {
      limit_reached_ = true;
      return;
    }
    // Filling the cap exactly also counts as reaching it. With a cap of 16000 and 15900 stored, a
    // chunk of 160 keeps its first 100 samples.
    if (static_cast<std::int64_t>(chunk.size()) >= remaining) {
      chunk.resize(static_cast<std::size_t>(remaining));
      limit_reached_ = true;
    }
  }
  // Must run before length_ grows, since the old length is the new chunk's first position.
  starts_.push_back(length_);
  length_ += static_cast<std::int64_t>(chunk.size());
  chunks_.push_back(std::move(chunk));
}

bool RingBuffer::limit_reached() const {
  std::lock_guard lock(mutex_);
  return limit_reached_;
}

Samples RingBuffer::read_all() const {
  std::lock_guard lock(mutex_);
  Samples out;
  out.reserve(static_cast<std::size_t>(length_));
  for (const Samples& chunk : chunks_) out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

Samples RingBuffer::copy_range(std::int64_t start, std::int64_t end) const {
  if (start < 0 || end < start) {
    throw core::ValueError("sample range must satisfy 0 <= start <= end");
  }
  std::lock_guard lock(mutex_);
  // Checked under the same lock as the copy, so zero() cannot shrink the buffer in between.
  if (end > length_) throw core::IndexError("sample range extends beyond the buffered audio");
  Samples out;
  // Also covers an empty buffer, where starts_ has no entry for the search below to step back to.
  if (start == end) return out;
  out.reserve(static_cast<std::size_t>(end - start));
  // The last chunk that begins at or before start holds it.
  auto index = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), start) - starts_.begin() - 1);
  // With chunks starting at 0, 160 and 320, the range [200, 400) begins at index 1, taking offsets
  // 40 to 160 there and 0 to 80 from the next.
  for (; index < chunks_.size() && starts_[index] < end; ++index) {
    const Samples& chunk = chunks_[index];
    const std::int64_t chunk_start = starts_[index];
    const std::int64_t from = std::max(start, chunk_start) - chunk_start;
    const std::int64_t to = std::min(end, chunk_start + static_cast<std::int64_t>(chunk.size())) - chunk_start;
    out.insert(out.end(), chunk.begin() + from, chunk.begin() + to);
  }
  return out;
}

Seconds RingBuffer::duration_seconds() const {
  std::lock_guard lock(mutex_);
  return Seconds(static_cast<double>(length_) / sample_rate_);
}

std::int64_t RingBuffer::length() const {
  std::lock_guard lock(mutex_);
  return length_;
}

void RingBuffer::zero() {
  std::lock_guard lock(mutex_);
  // Overwriting comes before clear(), which releases the chunks without wiping their contents.
  for (Samples& chunk : chunks_) security::zero_buffer(chunk);
  chunks_.clear();
  starts_.clear();
  length_ = 0;
  limit_reached_ = false;
}

}  // namespace elvarin::audio
