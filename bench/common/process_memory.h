// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <fstream>
#include <string>

namespace elvarin::bench {

// A "Vm..." line of /proc/self/status in KiB; -1 when absent.
inline long long status_kib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
  }
  return -1;
}

// Resets the peak resident size (VmHWM) so each measurement starts fresh.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Peaks of a repetition are heap peaks (common/heap_peak.h): the resident
// size just before the work already holds the pages the last repetition
// freed, so a rise over it falls to zero after the first.

}  // namespace elvarin::bench
