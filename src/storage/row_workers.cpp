// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/row_workers.h"

#include <sched.h>

#include <algorithm>

namespace elvarin::storage {
namespace {

// Below this a list opens its rows faster than helpers start.
constexpr std::uint64_t kThreadedListBytes = std::uint64_t{4} << 20;
constexpr unsigned kMaxRowThreads = 4;

// The cores this process may run on: fewer than the machine's when it is
// pinned.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace

unsigned row_threads(std::uint64_t payload_bytes) {
  if (payload_bytes < kThreadedListBytes) return 1;
  return std::clamp(usable_cores(), 1u, kMaxRowThreads);
}

}  // namespace elvarin::storage
