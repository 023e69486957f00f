// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdlib>

namespace elvarin::bench {

// The environment variable that makes every benchmark run a single round:
// CI runs each benchmark once that way to see that it still runs to its
// end; the figures of such a run mean nothing.
inline constexpr const char* kOnceVariable = "ELVARIN_BENCH_ONCE";

inline bool run_once() {
  const char* value = std::getenv(kOnceVariable);
  return value != nullptr && *value != '\0' && *value != '0';
}

// A benchmark's fixed count of iterations or repetitions: `count`, or one
// in a run-once pass.
inline int rounds(int count) { return run_once() ? 1 : count; }

// A benchmark's input size: `full`, or `small` in a run-once pass, where
// only running to the end counts.
template <class Size>
Size sized(Size full, Size small) {
  return run_once() ? small : full;
}

}  // namespace elvarin::bench
