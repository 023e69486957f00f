// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace elvarin::bench {

// The lengths of GUI-thread turns (one input, the events it posts and the
// paint that follows), reported as their p99 and worst. A person sees a
// freeze when one turn runs past a frame: the goal is 16 ms.
class GuiTurns {
 public:
  static constexpr double kFrameGoalMs = 16.0;

  template <class Work>
  void time(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    turns_ms_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  void add_ms(double ms) { turns_ms_.push_back(ms); }

  double percentile(double p) const {
    if (turns_ms_.empty()) return 0.0;
    std::vector<double> sorted = turns_ms_;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size()))) - 1;
    return sorted[std::min(rank, sorted.size() - 1)];
  }
  double worst() const { return turns_ms_.empty() ? 0.0 : *std::max_element(turns_ms_.begin(), turns_ms_.end()); }
  std::size_t count() const noexcept { return turns_ms_.size(); }

  // p99_ms, worst_ms, turns and goal_met (p99 within one frame), under a prefix.
  void report(benchmark::State& state, const std::string& prefix = {}) const {
    const double p99 = percentile(0.99);
    state.counters[prefix + "p99_ms"] = p99;
    state.counters[prefix + "worst_ms"] = worst();
    state.counters[prefix + "turns"] = static_cast<double>(count());
    state.counters[prefix + "goal_met"] = p99 <= kFrameGoalMs ? 1.0 : 0.0;
  }

 private:
  std::vector<double> turns_ms_;
};

}  // namespace elvarin::bench
