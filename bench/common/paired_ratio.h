// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace elvarin::bench {

// Times `ours` and then `baseline` in every iteration of the same run, so
// the ratio does not depend on what else the machine did, and reports it as
// the counter "time_ratio" (ours over baseline). Answers the time spent in
// `ours`, for counters of its own.
template <class Ours, class Baseline>
std::chrono::steady_clock::duration measure_paired_ratio(benchmark::State& state, Ours&& ours, Baseline&& baseline) {
  using Clock = std::chrono::steady_clock;
  Clock::duration ours_total{};
  Clock::duration baseline_total{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours();
    const auto t1 = Clock::now();
    baseline();
    const auto t2 = Clock::now();
    ours_total += t1 - t0;
    baseline_total += t2 - t1;
  }
  state.counters["time_ratio"] =
      std::chrono::duration<double>(ours_total).count() / std::chrono::duration<double>(baseline_total).count();
  return ours_total;
}

// Seconds `work` takes.
template <class Work>
double seconds_of(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <class T>
T median_of(std::vector<T> values) {
  if (values.empty()) return T{};
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct AlternatingRatio {
  double ratio = 0;             // median of the rounds' ours / baseline
  double ours_seconds = 0;      // median round
  double baseline_seconds = 0;  // median round
};

// One round per iteration: `ours` and `baseline` each once, the one that
// goes first alternating from round to round, so neither always meets a
// cold cache or a disk still flushing the other's writes. Each callable
// answers the seconds of its timed part (seconds_of), leaving its setup
// out. The figure is the median of the per-round ratios; the iteration
// time is the round's.
template <class Ours, class Baseline>
AlternatingRatio measure_alternating_ratio(benchmark::State& state, Ours&& ours, Baseline&& baseline) {
  std::vector<double> ratios;
  std::vector<double> ours_times;
  std::vector<double> baseline_times;
  bool ours_first = true;
  for (auto _ : state) {
    double ours_s = 0;
    double baseline_s = 0;
    if (ours_first) {
      ours_s = ours();
      baseline_s = baseline();
    } else {
      baseline_s = baseline();
      ours_s = ours();
    }
    ours_first = !ours_first;
    ratios.push_back(ours_s / baseline_s);
    ours_times.push_back(ours_s);
    baseline_times.push_back(baseline_s);
    state.SetIterationTime(ours_s + baseline_s);
  }
  return AlternatingRatio{median_of(ratios), median_of(ours_times), median_of(baseline_times)};
}

}  // namespace elvarin::bench
