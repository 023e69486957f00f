// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>

// Shared by HeapPeak and the counting operator new.
namespace elvarin::bench::heap_peak_state {

inline std::atomic<bool> installed{false};
inline std::atomic<bool> armed{false};
// Signed: blocks older than the HeapPeak may be freed while it lives.
inline std::atomic<long long> in_use{0};
inline std::atomic<long long> high_water{0};

}  // namespace elvarin::bench::heap_peak_state
