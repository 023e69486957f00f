// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/samples.h"

namespace elvarin::audio {

// Rational-factor FIR resampler (upsample by `up`, low-pass, downsample by
// `down`) in polyphase form. Each call resamples one block on its own: the
// signal counts as zero outside the block and no state carries over, so the
// output is aligned with the input (no delay) and n samples give exactly
// ceil(n * up / down).
//
// The anti-aliasing filter is a Kaiser-windowed sinc: pass band up to 90 % of
// the lower of the two Nyquist frequencies, stop band from that Nyquist
// frequency on, at least 100 dB down; DC gain 1.
//
// Immutable once built; one instance may serve any number of threads.
class PolyphaseResampler {
 public:
  // up and down are positive and already reduced by their gcd.
  PolyphaseResampler(int up, int down);

  // The shared resampler from src_rate (positive, not 16000) to 16 kHz.
  // Filters are designed once per rate and cached.
  static std::shared_ptr<const PolyphaseResampler> to_16k_from(int src_rate);

  int up() const noexcept { return up_; }
  int down() const noexcept { return down_; }
  std::size_t taps_per_phase() const noexcept { return taps_; }
  std::int64_t output_length(std::int64_t input_length) const noexcept;

  Samples process(std::span<const float> input) const;

 private:
  int up_;
  int down_;
  std::size_t taps_;     // per phase, a multiple of the dot-product width
  std::int64_t center_;  // filter centre, in upsampled samples
  // Phase r holds taps_ coefficients in input order, so output k is one
  // contiguous dot product with the input ending at (center_ + k*down) / up.
  std::vector<float> phases_;
};

}  // namespace elvarin::audio
