// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/to_16k_mono.h"

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "audio/polyphase_resampler.h"
#include "core/error.h"

namespace elvarin::audio {
namespace {

// Turns blocks of PCM samples into canonical audio in a fixed order: check the arguments, scale
// each sample to float, average the channels of each frame, then resample if the rate differs and
// clip. The two public overloads differ mainly in how they locate a frame's samples; both hand one
// mono array to finish().
constexpr int kOutputRate = 16000;

// One sample as single-precision float in the canonical scale.
template <PcmSample T>
float normalise(T value) noexcept {
  if constexpr (std::is_floating_point_v<T>) {
    const auto f = static_cast<float>(value);
    // The tests follow the narrowing, so a double that becomes infinite as a float is caught too.
    // A finite 1.5 passes unchanged: averaged with -0.5 it gives 0.5, and only finish() bounds the
    // result.
    if (std::isnan(f)) return 0.0f;
    if (std::isinf(f)) return f > 0.0f ? 1.0f : -1.0f;
    return f;
  } else if constexpr (std::is_signed_v<T>) {
    // 2^(bits-1) is exact in float, so its reciprocal is too.
    constexpr float kScale = 1.0f / static_cast<float>(static_cast<long double>(std::numeric_limits<T>::max()) + 1.0L);
    return static_cast<float>(value) * kScale;
  } else {
    // max + 1 would not fit in T, hence the long double. For unsigned char the midpoint is 128, so
    // 0 gives -1, 128 gives 0 and 255 gives 127/128.
    constexpr float kMid = static_cast<float>((static_cast<long double>(std::numeric_limits<T>::max()) + 1.0L) / 2.0L);
    return (static_cast<float>(value) - kMid) / kMid;
  }
}

void validate(int src_rate, int channels) {
  if (src_rate <= 0) throw core::ValueError("src_rate must be positive");
  if (channels < 1) throw core::ValueError("channels must be >= 1");
}

Samples finish(Samples mono, int src_rate) {
  if (mono.empty()) return mono;
  if (src_rate != kOutputRate) {
    mono = PolyphaseResampler::to_16k_from(src_rate)->process(mono);
  }
  // Clipping comes last because a resampling filter can overshoot the bounds near sharp steps, and
  // because finite floats arrive here unbounded.
  for (float& v : mono) v = clip_unit(v);
  return mono;
}

// Mean of `count` samples starting at `first`, `stride` apart, added in
// channel order in single precision.
template <PcmSample T>
float frame_mean(const T* first, std::ptrdiff_t stride, std::size_t count) noexcept {
  float sum = 0.0f;
  for (std::size_t c = 0; c < count; ++c) sum += normalise(first[static_cast<std::ptrdiff_t>(c) * stride]);
  return sum / static_cast<float>(count);
}

}  // namespace

template <PcmSample T>
Samples to_16k_mono(std::span<const T> interleaved, int src_rate, int channels) {
  // Must come first: zero channels would make the remainder below divide by zero.
  validate(src_rate, channels);
  const auto count = static_cast<std::size_t>(channels);
  if (interleaved.size() % count != 0) {
    throw core::ValueError("interleaved length " + std::to_string(interleaved.size()) +
                           " is not divisible by channels " + std::to_string(channels));
  }
  Samples mono(interleaved.size() / count);
  if (count == 1) {
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = normalise(interleaved[i]);
  } else {
    for (std::size_t f = 0; f < mono.size(); ++f) mono[f] = frame_mean(&interleaved[f * count], 1, count);
  }
  return finish(std::move(mono), src_rate);
}

template <PcmSample T>
Samples to_16k_mono(const PcmTable<T>& table, int src_rate, int channels) {
  validate(src_rate, channels);
  if (table.values.size() != table.frames * table.columns) {
    throw core::ValueError("pcm table size does not match its shape");
  }
  // A table without columns holds no audio.
  if (table.columns == 0) return {};
  const bool planar = table.layout == TableLayout::kChannelMajor;
  // For 3 frames of 2 columns, frame 1 has its samples at indices 1 and 4 when planar, at 2 and 3
  // when frame-major.
  const auto frame_stride = static_cast<std::ptrdiff_t>(planar ? 1 : table.columns);
  const auto column_stride = static_cast<std::ptrdiff_t>(planar ? table.frames : 1);
  // One requested channel takes the first column alone; a higher count averages every column of
  // the table, whatever the number.
  const std::size_t used = (channels == 1) ? 1 : table.columns;
  Samples mono(table.frames);
  for (std::size_t f = 0; f < table.frames; ++f) {
    const T* row = table.values.data() + static_cast<std::ptrdiff_t>(f) * frame_stride;
    mono[f] = used == 1 ? normalise(*row) : frame_mean(row, column_stride, used);
  }
  return finish(std::move(mono), src_rate);
}

// The template bodies are defined in this source file, so callers elsewhere link only to the types
// instantiated below; a type added to PcmSample needs its line here too.
#define ELVARIN_INSTANTIATE_TO_16K_MONO(T)                       \
  template Samples to_16k_mono<T>(std::span<const T>, int, int); \
  template Samples to_16k_mono<T>(const PcmTable<T>&, int, int)

ELVARIN_INSTANTIATE_TO_16K_MONO(signed char);
ELVARIN_INSTANTIATE_TO_16K_MONO(short);
ELVARIN_INSTANTIATE_TO_16K_MONO(int);
ELVARIN_INSTANTIATE_TO_16K_MONO(long);
ELVARIN_INSTANTIATE_TO_16K_MONO(long long);
ELVARIN_INSTANTIATE_TO_16K_MONO(unsigned char);
ELVARIN_INSTANTIATE_TO_16K_MONO(unsigned short);
ELVARIN_INSTANTIATE_TO_16K_MONO(unsigned int);
ELVARIN_INSTANTIATE_TO_16K_MONO(unsigned long);
ELVARIN_INSTANTIATE_TO_16K_MONO(unsigned long long);
ELVARIN_INSTANTIATE_TO_16K_MONO(float);
ELVARIN_INSTANTIATE_TO_16K_MONO(double);
ELVARIN_INSTANTIATE_TO_16K_MONO(long double);

#undef ELVARIN_INSTANTIATE_TO_16K_MONO

}  // namespace elvarin::audio
