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

// Runs `work` and answers how far the peak resident size rose over the
// resident size just before it, in bytes.
template <class Work>
double peak_bytes_over_rss(Work&& work) {
  reset_peak();
  const long long before = status_kib("VmRSS");
  work();
  return static_cast<double>(status_kib("VmHWM") - before) * 1024.0;
}

}  // namespace elvarin::bench
