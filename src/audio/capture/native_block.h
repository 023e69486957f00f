// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "audio/capture/audio_host.h"
#include "audio/samples.h"

namespace elvarin::audio {

// Packed little-endian 24-bit samples as 32-bit values shifted left by 8,
// so they scale like any 32-bit input. Fewer than three bytes give none;
// one or two trailing bytes are ignored.
std::vector<std::int32_t, ZeroingAllocator<std::int32_t>> decode_packed_24(std::span<const std::byte> bytes);

// One callback block of native interleaved little-endian samples, decoded
// and converted with to_16k_mono. Trailing bytes of a partial frame are
// ignored. Every intermediate copy is zeroed.
Samples convert_native_block(std::span<const std::byte> bytes, SampleFormat format, int sample_rate, int channels);

// The silent block standing in for `frames` of input that carried none:
// frames * 16000 / rate samples, to the nearest whole number, ties to even.
std::size_t silent_block_length(std::size_t frames, int sample_rate) noexcept;

}  // namespace elvarin::audio
