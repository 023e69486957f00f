// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/live_pcm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace elvarin::audio {

// Prepares caption audio in two independent, stateless steps: mixing two float streams into one,
// then packing floats as bytes, low byte first. A sample of 0.5 scales to 16383.5, rounds to the
// even 16384 and is stored as 00 40.
PcmBytes pcm16le(std::span<const float> samples) {
  PcmBytes out(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The default rounding mode is to nearest, ties to even.
    const auto value = static_cast<std::int16_t>(std::nearbyint(clip_unit(samples[i]) * 32767.0f));
    const auto bits = static_cast<std::uint16_t>(value);
    out[2 * i] = static_cast<std::uint8_t>(bits & 0xFFu);
    out[2 * i + 1] = static_cast<std::uint8_t>(bits >> 8);
  }
  return out;
}

Samples mix_live_samples(std::span<const float> mic, std::span<const float> loopback) {
  if (mic.empty()) return Samples(loopback.begin(), loopback.end());
  if (loopback.empty()) return Samples(mic.begin(), mic.end());
  Samples out(std::max(mic.size(), loopback.size()), 0.0f);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float m = i < mic.size() ? mic[i] : 0.0f;
    const float l = i < loopback.size() ? loopback[i] : 0.0f;
    // Halving comes before clipping, so 0.8 and 0.6 mix to 0.7 instead of saturating at 1.
    out[i] = clip_unit((m + l) * 0.5f);
  }
  return out;
}

}  // namespace elvarin::audio
