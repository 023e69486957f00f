// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <span>

#include "audio/samples.h"

namespace elvarin::audio {

// Signed 16-bit little-endian PCM: each sample clipped to [-1, 1] (NaN as
// 0), times 32767 and rounded to nearest, ties to even. So full scale is
// +/-32767, never -32768. Empty input gives empty bytes.
PcmBytes pcm16le(std::span<const float> samples);

// Mixes the two streams for live captions. A stream with no samples at all
// lets the other through unscaled; otherwise both are zero-extended to the
// longer length, added, halved and clipped to [-1, 1].
Samples mix_live_samples(std::span<const float> mic, std::span<const float> loopback);

}  // namespace elvarin::audio
