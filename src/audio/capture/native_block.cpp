// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/capture/native_block.h"

#include <cstring>
#include <vector>

#include "audio/capture/audio_capturer.h"
#include "audio/to_16k_mono.h"

namespace elvarin::audio {
namespace {

// Turns the raw interleaved bytes of an audio block into 16 kHz mono samples. The sample format
// picks the element type handed to to_16k_mono; packed 24-bit input has no such type, so it is
// first widened to 32-bit values. Both paths cut the input to whole frames before converting. The
// length of a silent block is worked out separately, in whole numbers. Nothing is kept between
// calls.
template <class T>
Samples convert_as(std::span<const std::byte> bytes, int sample_rate, int channels) {
  const std::size_t frame_bytes = sizeof(T) * static_cast<std::size_t>(channels);
  const std::size_t count = (bytes.size() / frame_bytes) * static_cast<std::size_t>(channels);
  // Copied, never reinterpreted in place: the library's bytes need not be
  // aligned for T. The hosts are little-endian, as the devices' bytes are.
  std::vector<T, ZeroingAllocator<T>> native(count);
  // An empty vector may give a null pointer, which memcpy does not allow even for zero bytes.
  if (count != 0) std::memcpy(native.data(), bytes.data(), count * sizeof(T));
  return to_16k_mono<T>(std::span<const T>(native), sample_rate, channels);
}

}  // namespace

std::vector<std::int32_t, ZeroingAllocator<std::int32_t>> decode_packed_24(std::span<const std::byte> bytes) {
  std::vector<std::int32_t, ZeroingAllocator<std::int32_t>> out(bytes.size() / 3);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::int64_t v = std::to_integer<std::int64_t>(bytes[3 * i]) +
                     256 * std::to_integer<std::int64_t>(bytes[3 * i + 1]) +
                     65536 * std::to_integer<std::int64_t>(bytes[3 * i + 2]);
    // Bit 23 is the sign: bytes 00 00 80 give 8388608, which becomes -8388608 and, times 256,
    // exactly the lowest 32-bit value.
    if (v & 8388608) v -= 16777216;
    out[i] = static_cast<std::int32_t>(v * 256);
  }
  return out;
}

Samples convert_native_block(std::span<const std::byte> bytes, SampleFormat format, int sample_rate, int channels) {
  switch (format) {
    case SampleFormat::kFloat32:
      return convert_as<float>(bytes, sample_rate, channels);
    case SampleFormat::kInt32:
      return convert_as<int>(bytes, sample_rate, channels);
    case SampleFormat::kInt16:
      return convert_as<short>(bytes, sample_rate, channels);
    case SampleFormat::kInt8:
      return convert_as<signed char>(bytes, sample_rate, channels);
    case SampleFormat::kUInt8:
      return convert_as<unsigned char>(bytes, sample_rate, channels);
    case SampleFormat::kInt24:
      break;
  }
  auto decoded = decode_packed_24(bytes);
  // Cuts a partial last frame: 7 decoded stereo samples become 6. The channel count must not be
  // zero.
  const std::size_t whole = decoded.size() - decoded.size() % static_cast<std::size_t>(channels);
  return to_16k_mono<int>(std::span<const int>(decoded.data(), whole), sample_rate, channels);
}

std::size_t silent_block_length(std::size_t frames, int sample_rate) noexcept {
  const auto numerator = static_cast<std::uint64_t>(frames) * TARGET_RATE;
  const auto rate = static_cast<std::uint64_t>(sample_rate);
  std::uint64_t quotient = numerator / rate;
  const std::uint64_t twice_rest = 2 * (numerator % rate);
  // Ties go to the even number: at 32000 Hz, 3 frames give 1.5 and so 2, while 1 frame gives 0.5
  // and so 0.
  if (twice_rest > rate || (twice_rest == rate && (quotient & 1) != 0)) ++quotient;
  return static_cast<std::size_t>(quotient);
}

}  // namespace elvarin::audio
