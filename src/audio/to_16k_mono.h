// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <concepts>
#include <cstddef>
#include <span>

#include "audio/samples.h"

namespace elvarin::audio {

// Every numeric sample type a device block may carry.
template <class T>
concept PcmSample =
    std::same_as<T, signed char> || std::same_as<T, short> || std::same_as<T, int> || std::same_as<T, long> ||
    std::same_as<T, long long> || std::same_as<T, unsigned char> || std::same_as<T, unsigned short> ||
    std::same_as<T, unsigned int> || std::same_as<T, unsigned long> || std::same_as<T, unsigned long long> ||
    std::same_as<T, float> || std::same_as<T, double> || std::same_as<T, long double>;

enum class TableLayout {
  kFrameMajor,    // each row (one frame of every channel) is contiguous
  kChannelMajor,  // each column (one channel) is contiguous: planar
};

// A block laid out as a table of frames (rows) by channels (columns).
// Borrows `values`, which must hold exactly frames * columns samples.
template <PcmSample T>
struct PcmTable {
  std::span<const T> values;
  std::size_t frames = 0;
  std::size_t columns = 0;
  TableLayout layout = TableLayout::kFrameMajor;
};

// Converts one device block to canonical audio: 32-bit float, mono, 16 kHz,
// every sample within [-1, 1]. Signed integers are divided by 2^(bits-1),
// unsigned ones centred on (max + 1) / 2 and divided by it, floats taken
// unscaled. Channels are averaged; any rate other than 16000 goes through
// the polyphase resampler (one block at a time, no state between calls), so
// n frames give ceil(n * 16000 / src_rate) samples after reduction by the
// gcd. Non-finite float samples are made safe before resampling (NaN is
// silence, infinities the nearest bound) so they cannot smear over their
// neighbours. An empty block gives an empty result.
//
// Throws core::ValueError for src_rate <= 0, channels < 1, an interleaved
// length that is not a multiple of channels, or a table whose size is not
// frames * columns. Safe in an audio callback once the rate's filter exists
// (its first use designs it); any thread.
template <PcmSample T>
Samples to_16k_mono(std::span<const T> interleaved, int src_rate, int channels);

template <PcmSample T>
Samples to_16k_mono(const PcmTable<T>& table, int src_rate, int channels);

}  // namespace elvarin::audio
