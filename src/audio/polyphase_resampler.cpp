// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/polyphase_resampler.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <numeric>

#include "core/error.h"

namespace elvarin::audio {
namespace {

constexpr int kOutputRate = 16000;
constexpr double kStopbandAttenuationDb = 100.0;
constexpr double kPassbandFraction = 0.9;
constexpr std::size_t kLanes = 8;
// Distinct device rates are few; a bound keeps odd ones from piling up.
constexpr std::size_t kMaxCachedRates = 8;

double kaiser_beta(double attenuation_db) {
  if (attenuation_db > 50.0) return 0.1102 * (attenuation_db - 8.7);
  if (attenuation_db >= 21.0) {
    return 0.5842 * std::pow(attenuation_db - 21.0, 0.4) + 0.07886 * (attenuation_db - 21.0);
  }
  return 0.0;
}

// Modified Bessel function of the first kind, order 0, by its power series
// (converges fast for the window's arguments; far cheaper than the generic
// special function over tens of thousands of taps).
double bessel_i0(double x) {
  const double q = 0.25 * x * x;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k < 500 && term > sum * 1e-17; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

// Eight independent partial sums let the compiler use vector registers
// without reassociating a single float sum.
float dot(const float* a, const float* b, std::size_t n) noexcept {
  float acc[kLanes] = {};
  for (std::size_t i = 0; i < n; i += kLanes) {
    for (std::size_t l = 0; l < kLanes; ++l) acc[l] += a[i + l] * b[i + l];
  }
  return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

}  // namespace

PolyphaseResampler::PolyphaseResampler(int up, int down) : up_(up), down_(down) {
  if (up < 1 || down < 1 || std::gcd(up, down) != 1) {
    throw core::ValueError("resampling factors must be positive and reduced");
  }
  // Work in the upsampled domain, where 1.0 is the upsampled rate.
  const double nyquist = 0.5 / std::max(up, down);
  const double pass = kPassbandFraction * nyquist;
  const double transition = 2.0 * std::numbers::pi * (nyquist - pass);
  const double cutoff = 0.5 * (pass + nyquist);
  const auto half = static_cast<std::int64_t>(std::ceil((kStopbandAttenuationDb - 7.95) / (2.285 * transition) / 2.0));
  const std::int64_t length = 2 * half + 1;
  center_ = half;

  const double beta = kaiser_beta(kStopbandAttenuationDb);
  const double i0_beta = bessel_i0(beta);
  std::vector<double> h(static_cast<std::size_t>(length));
  double sum = 0.0;
  // The filter is symmetric about its centre: compute one half.
  for (std::int64_t d = 0; d <= half; ++d) {
    const double x = static_cast<double>(d);
    const double ratio = x / static_cast<double>(half);
    const double window = bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - ratio * ratio))) / i0_beta;
    const double arg = 2.0 * cutoff * x;
    const double sinc = d == 0 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
    const double tap = 2.0 * cutoff * sinc * window;
    h[static_cast<std::size_t>(half + d)] = tap;
    h[static_cast<std::size_t>(half - d)] = tap;
    sum += d == 0 ? tap : 2.0 * tap;
  }
  // Zero stuffing divides the level by up; the filter gives it back.
  const double gain = static_cast<double>(up) / sum;

  const auto per_phase = static_cast<std::size_t>((length + up - 1) / up);
  taps_ = (per_phase + kLanes - 1) / kLanes * kLanes;
  phases_.assign(static_cast<std::size_t>(up) * taps_, 0.0f);
  for (std::size_t r = 0; r < static_cast<std::size_t>(up); ++r) {
    for (std::size_t m = 0; m < taps_; ++m) {
      const std::size_t index = r + m * static_cast<std::size_t>(up);
      if (index >= h.size()) break;
      phases_[r * taps_ + (taps_ - 1 - m)] = static_cast<float>(h[index] * gain);
    }
  }
}

std::shared_ptr<const PolyphaseResampler> PolyphaseResampler::to_16k_from(int src_rate) {
  thread_local int last_rate = 0;
  thread_local std::shared_ptr<const PolyphaseResampler> last;
  if (last && last_rate == src_rate) return last;

  static std::mutex mutex;
  static std::map<int, std::shared_ptr<const PolyphaseResampler>> cache;
  std::shared_ptr<const PolyphaseResampler> found;
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(src_rate); it != cache.end()) found = it->second;
  }
  if (!found) {
    const int g = std::gcd(src_rate, kOutputRate);
    found = std::make_shared<const PolyphaseResampler>(kOutputRate / g, src_rate / g);
    std::lock_guard lock(mutex);
    if (cache.size() >= kMaxCachedRates) cache.erase(cache.begin());
    found = cache.try_emplace(src_rate, found).first->second;
  }
  last_rate = src_rate;
  last = found;
  return found;
}

std::int64_t PolyphaseResampler::output_length(std::int64_t input_length) const noexcept {
  return (input_length * up_ + down_ - 1) / down_;
}

Samples PolyphaseResampler::process(std::span<const float> input) const {
  const auto n = static_cast<std::int64_t>(input.size());
  const std::int64_t out_length = output_length(n);
  Samples out(static_cast<std::size_t>(out_length));
  if (out_length == 0) return out;

  // Zeros on both sides stand for the silence outside the block.
  const auto front = static_cast<std::int64_t>(taps_) - 1;
  const std::int64_t last_input = (center_ + (out_length - 1) * down_) / up_;
  const std::int64_t padded_length = front + std::max(n, last_input + 1);
  Samples padded(static_cast<std::size_t>(padded_length), 0.0f);
  std::copy(input.begin(), input.end(), padded.begin() + front);

  std::int64_t u = center_;
  for (std::int64_t k = 0; k < out_length; ++k, u += down_) {
    const std::int64_t j = u / up_;
    const std::int64_t r = u % up_;
    out[static_cast<std::size_t>(k)] =
        dot(&phases_[static_cast<std::size_t>(r) * taps_], &padded[static_cast<std::size_t>(j)], taps_);
  }
  return out;
}

}  // namespace elvarin::audio
