// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

#include "pairing/relay/relay_timing.h"

namespace elvarin::pairing::new_device {

// Wall instants as the store keeps them: Unix seconds.
inline double unix_seconds(WallTime at) { return std::chrono::duration<double>(at.time_since_epoch()).count(); }
inline WallTime wall_time(double unix) { return WallTime(std::chrono::microseconds(std::llround(unix * 1e6))); }

// The two numbers a deadline is persisted as: wall expiry in Unix seconds,
// monotonic expiry in seconds.
inline std::pair<double, double> deadline_fields(const PairingDeadline& deadline) {
  return {unix_seconds(deadline.wall_expires_at()), deadline.monotonic_expires_at()};
}

// The wait before the next paced attempt after `attempts` failed ones: the
// back-off's delay, raised to a usable 429/503 Retry-After hint and capped.
double paced_delay(const PollBackoff& backoff, int attempts, const std::exception_ptr& failure);

}  // namespace elvarin::pairing::new_device
