// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/bounded_lane.h"

#include <algorithm>

namespace elvarin::security {

// Creates the lane state on the heap, so that run()'s threads can hold it past the lane's
// lifetime, while drain() waits on its condition until busy clears.
BoundedLane::BoundedLane(int timeout_status) : timeout_status_(timeout_status), state_(std::make_shared<State>()) {}

bool BoundedLane::drain(Clock::duration timeout) noexcept {
  const auto deadline = Clock::now() + std::max(timeout, Clock::duration::zero());
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_until(lock, deadline, [&] { return !state_->busy; });
}

}  // namespace elvarin::security
