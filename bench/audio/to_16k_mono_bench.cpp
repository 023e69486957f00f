// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Cost and stop-band rejection of to_16k_mono on one 100 ms stereo callback
// block, against libsoxr at a comparable quality when the bench links it.
// Ours resamples each block on its own, so the like-for-like baseline is
// soxr flushed and cleared after every block (BM_Ours_Over_SoxrPerBlock,
// both in one loop); streaming soxr, which carries its state from block to
// block, is a reference only.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "audio/to_16k_mono.h"
#include "common/paired_ratio.h"
#include "common/rounds.h"

#if defined(ELVARIN_BENCH_SOXR) && __has_include(<soxr.h>)
#include <soxr.h>
#define ELVARIN_WITH_SOXR 1
#endif

namespace {

using elvarin::audio::Samples;
using elvarin::audio::to_16k_mono;

constexpr double kBlockSeconds = 0.1;

// Interleaved stereo speech-band content, the same in both channels.
std::vector<float> stereo_block(int rate) {
  const auto frames = static_cast<std::size_t>(rate * kBlockSeconds);
  std::vector<float> out(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const auto v = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * t) +
                                      0.2 * std::sin(2 * std::numbers::pi * 3100 * t));
    out[2 * i] = v;
    out[2 * i + 1] = v;
  }
  return out;
}

void set_rate_counters(benchmark::State& state) {
  // Audio seconds handled per second of work: the real-time factor.
  state.counters["rtf"] = benchmark::Counter(kBlockSeconds, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["rtf_channel"] = benchmark::Counter(2 * kBlockSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_To16kMono_StereoBlock(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const std::vector<float> block = stereo_block(rate);
  benchmark::DoNotOptimize(to_16k_mono<float>(block, rate, 2));  // designs the filter
  for (auto _ : state) {
    Samples out = to_16k_mono<float>(block, rate, 2);
    benchmark::DoNotOptimize(out.data());
  }
  set_rate_counters(state);
}
BENCHMARK(BM_To16kMono_StereoBlock)->Arg(44100)->Arg(48000)->Unit(benchmark::kMicrosecond);

// A linear sweep across everything above 8 kHz: whatever reaches the 16 kHz
// output is aliasing.
std::vector<float> sweep_above_8k(int rate, double seconds) {
  const auto n = static_cast<std::size_t>(rate * seconds);
  const double f0 = 8000.0;
  const double f1 = 0.995 * rate / 2.0;
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double phase = 2 * std::numbers::pi * (f0 * t + 0.5 * (f1 - f0) / seconds * t * t);
    out[i] = static_cast<float>(0.5 * std::sin(phase));
  }
  return out;
}

double mean_square(std::span<const float> x) {
  double sum = 0.0;
  for (const float v : x) sum += static_cast<double>(v) * v;
  return x.empty() ? 0.0 : sum / static_cast<double>(x.size());
}

double leakage_db(std::span<const float> input, std::span<const float> output) {
  return 10.0 * std::log10(mean_square(output) / mean_square(input) + 1e-30);
}

constexpr double kSweepSeconds = 2.0;
constexpr std::size_t kTrimOut = 1600;  // 100 ms of output at each end

std::span<const float> trimmed(const std::vector<float>& x) {
  return std::span<const float>(x).subspan(kTrimOut, x.size() - 2 * kTrimOut);
}

// The filter alone: the whole sweep in one call, edges trimmed.
void BM_Rejection_Ours_OneCall(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const std::vector<float> sweep = sweep_above_8k(rate, kSweepSeconds);
  std::vector<float> out;
  for (auto _ : state) {
    const Samples y = to_16k_mono<float>(sweep, rate, 1);
    out.assign(y.begin(), y.end());
  }
  state.counters["leak_dB"] = leakage_db(sweep, trimmed(out));
}
BENCHMARK(BM_Rejection_Ours_OneCall)->Arg(44100)->Arg(48000)->Iterations(elvarin::bench::rounds(1));

// As capture runs it: each 100 ms block on its own, so block edges count.
void BM_Rejection_Ours_PerBlock(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const std::vector<float> sweep = sweep_above_8k(rate, kSweepSeconds);
  const auto block = static_cast<std::size_t>(rate * kBlockSeconds);
  std::vector<float> out;
  for (auto _ : state) {
    out.clear();
    for (std::size_t at = 0; at < sweep.size(); at += block) {
      const auto block_in = std::span<const float>(sweep).subspan(at, std::min(block, sweep.size() - at));
      const Samples y = to_16k_mono<float>(block_in, rate, 1);
      out.insert(out.end(), y.begin(), y.end());
    }
  }
  state.counters["leak_dB"] = leakage_db(sweep, out);
}
BENCHMARK(BM_Rejection_Ours_PerBlock)->Arg(44100)->Arg(48000)->Iterations(elvarin::bench::rounds(1));

#ifdef ELVARIN_WITH_SOXR

// 0: comparable to ours (17 bits, about 100 dB; pass band to 90 % of 8 kHz,
// stop band from 8 kHz, linear phase). 1: soxr's own high quality (20 bits).
soxr_quality_spec_t soxr_quality(int which) {
  if (which == 1) return soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE);
  soxr_quality_spec_t q = soxr_quality_spec(SOXR_16_BITQ, SOXR_LINEAR_PHASE);
  q.precision = 17;
  q.passband_end = 0.9;
  q.stopband_begin = 1.0;
  return q;
}

struct Soxr {
  soxr_t handle = nullptr;
  Soxr(int rate, int which) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality(which);
    const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    handle = soxr_create(rate, 16000, 1, &error, &io, &q, &rt);
    if (error) handle = nullptr;
  }
  ~Soxr() { soxr_delete(handle); }
  Soxr(const Soxr&) = delete;
  Soxr& operator=(const Soxr&) = delete;

  // Feeds input (or flushes with an empty span) and appends what comes out.
  void run(std::span<const float> in, std::vector<float>& out) {
    std::vector<float> buffer(in.size() / 2 + 4096);
    size_t used = 0;
    size_t done = 0;
    soxr_process(handle, in.empty() ? nullptr : in.data(), in.size(), &used, buffer.data(), buffer.size(), &done);
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(done));
    if (in.empty()) {
      while (done > 0) {
        soxr_process(handle, nullptr, 0, &used, buffer.data(), buffer.size(), &done);
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(done));
      }
    }
  }
};

std::vector<float> downmix(std::span<const float> stereo) {
  std::vector<float> mono(stereo.size() / 2);
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = (stereo[2 * i] + stereo[2 * i + 1]) / 2.0f;
  return mono;
}

// Reference only: soxr as a stream, state carried from block to block (its
// best case, and not what ours does).
void BM_Soxr_StereoBlock_Stream(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const std::vector<float> block = stereo_block(rate);
  Soxr soxr(rate, static_cast<int>(state.range(1)));
  if (!soxr.handle) return state.SkipWithError("soxr_create failed");
  std::vector<float> out;
  for (auto _ : state) {
    out.clear();
    soxr.run(downmix(block), out);
    benchmark::DoNotOptimize(out.data());
  }
  set_rate_counters(state);
}
BENCHMARK(BM_Soxr_StereoBlock_Stream)
    ->Args({44100, 0})
    ->Args({48000, 0})
    ->Args({44100, 1})
    ->Args({48000, 1})
    ->Unit(benchmark::kMicrosecond);

// soxr under our block rule: flush and clear after every block.
void BM_Soxr_StereoBlock_Independent(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const std::vector<float> block = stereo_block(rate);
  Soxr soxr(rate, static_cast<int>(state.range(1)));
  if (!soxr.handle) return state.SkipWithError("soxr_create failed");
  std::vector<float> out;
  for (auto _ : state) {
    out.clear();
    soxr.run(downmix(block), out);
    soxr.run({}, out);
    soxr_clear(soxr.handle);
    benchmark::DoNotOptimize(out.data());
  }
  set_rate_counters(state);
}
BENCHMARK(BM_Soxr_StereoBlock_Independent)
    ->Args({44100, 0})
    ->Args({48000, 0})
    ->Args({44100, 1})
    ->Args({48000, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_Rejection_Soxr_OneCall(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const std::vector<float> sweep = sweep_above_8k(rate, kSweepSeconds);
  std::vector<float> out;
  for (auto _ : state) {
    Soxr soxr(rate, static_cast<int>(state.range(1)));
    out.clear();
    soxr.run(sweep, out);
    soxr.run({}, out);
  }
  state.counters["leak_dB"] = leakage_db(sweep, trimmed(out));
}
BENCHMARK(BM_Rejection_Soxr_OneCall)
    ->Args({44100, 0})
    ->Args({48000, 0})
    ->Args({44100, 1})
    ->Args({48000, 1})
    ->Iterations(elvarin::bench::rounds(1));

void BM_Rejection_Soxr_PerBlock(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const std::vector<float> sweep = sweep_above_8k(rate, kSweepSeconds);
  const auto block = static_cast<std::size_t>(rate * kBlockSeconds);
  std::vector<float> out;
  for (auto _ : state) {
    Soxr soxr(rate, static_cast<int>(state.range(1)));
    out.clear();
    for (std::size_t at = 0; at < sweep.size(); at += block) {
      soxr.run(std::span<const float>(sweep).subspan(at, std::min(block, sweep.size() - at)), out);
      soxr.run({}, out);
      soxr_clear(soxr.handle);
    }
  }
  state.counters["leak_dB"] = leakage_db(sweep, out);
}
BENCHMARK(BM_Rejection_Soxr_PerBlock)
    ->Args({44100, 0})
    ->Args({48000, 0})
    ->Args({44100, 1})
    ->Args({48000, 1})
    ->Iterations(elvarin::bench::rounds(1));

// The like-for-like ratio: ours and soxr flushed per block on the same
// block, once each per round, the first alternating; the median of the
// rounds' ours over soxr.
void BM_Ours_Over_SoxrPerBlock(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const std::vector<float> block = stereo_block(rate);
  Soxr soxr(rate, static_cast<int>(state.range(1)));
  if (!soxr.handle) return state.SkipWithError("soxr_create failed");
  benchmark::DoNotOptimize(to_16k_mono<float>(block, rate, 2));  // designs the filter
  std::vector<float> out;
  const auto ratio = elvarin::bench::measure_alternating_ratio(
      state,
      [&] {
        return elvarin::bench::seconds_of([&] {
          Samples y = to_16k_mono<float>(block, rate, 2);
          benchmark::DoNotOptimize(y.data());
        });
      },
      [&] {
        return elvarin::bench::seconds_of([&] {
          out.clear();
          soxr.run(downmix(block), out);
          soxr.run({}, out);
          soxr_clear(soxr.handle);
          benchmark::DoNotOptimize(out.data());
        });
      });
  state.counters["ours_over_soxr_per_block"] = ratio.ratio;
}
BENCHMARK(BM_Ours_Over_SoxrPerBlock)
    ->Args({44100, 0})
    ->Args({48000, 0})
    ->Args({44100, 1})
    ->Args({48000, 1})
    ->Iterations(elvarin::bench::rounds(2000))
    ->Unit(benchmark::kMicrosecond);

#endif

}  // namespace
