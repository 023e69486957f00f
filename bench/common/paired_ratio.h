// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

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

}  // namespace elvarin::bench
