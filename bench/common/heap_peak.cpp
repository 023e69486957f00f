// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "common/heap_peak.h"

#include <algorithm>
#include <stdexcept>

#include "common/heap_peak_state.h"

namespace elvarin::bench {

namespace state = heap_peak_state;

HeapPeak::HeapPeak() {
  if (state::armed.exchange(true)) throw std::logic_error("one HeapPeak at a time");
  state::in_use.store(0);
  state::high_water.store(0);
}

HeapPeak::~HeapPeak() { state::armed.store(false); }

double HeapPeak::bytes() const { return static_cast<double>(std::max<long long>(state::high_water.load(), 0)); }

double HeapPeak::held_bytes() const { return static_cast<double>(std::max<long long>(state::in_use.load(), 0)); }

bool HeapPeak::counting() {
  // Any executable allocates before main; the flag says whose operator new ran.
  return state::installed.load();
}

}  // namespace elvarin::bench
