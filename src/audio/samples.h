// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "audio/zeroing_allocator.h"

namespace elvarin::audio {

// Audio inside the program: 32-bit float, mono, 16 kHz, within [-1, 1].
// Every array of audio zeroes its storage when it lets it go.
using Samples = std::vector<float, ZeroingAllocator<float>>;
// Encoded audio (16-bit little-endian PCM), zeroed the same way.
using PcmBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

using Seconds = std::chrono::duration<double>;

// Clips to [-1, 1]; NaN becomes silence, so it never travels on.
inline float clip_unit(float value) noexcept {
  if (value > 1.0f) return 1.0f;
  if (value < -1.0f) return -1.0f;
  if (value != value) return 0.0f;
  return value;
}

}  // namespace elvarin::audio
