// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <exception>
#include <optional>

#include "pairing/relay/relay_timing.h"

namespace elvarin::pairing {

// A hint above the relay client's own ceiling (a day, say) is treated as
// no hint, so a hostile relay cannot silence discovery.
inline constexpr double DISCOVERY_HINT_CEILING_SECONDS = 100 * RETRY_AFTER_CEILING_SECONDS;
inline constexpr double DISCOVERY_THROTTLED_SECONDS = 180.0;
inline constexpr double DISCOVERY_BACKOFF_BASE_SECONDS = 90.0;
inline constexpr double DISCOVERY_BACKOFF_MAX_SECONDS = 600.0;
inline constexpr double DENY_WINDOW_SECONDS = 60.0;
inline constexpr int DISCOVERY_MAX_FAILURES = 10;

// How one failed relay call moves discovery's schedule.
struct RetryPlan {
  double delay = 0;                   // seconds from now before the next list
  int failures = 0;                   // the consecutive-failure count after it
  std::optional<double> deny_window;  // seconds a deny-all is refused (429, 503)
  bool unauthorized = false;          // a refusal with status 401
};

// The plan for `failure` after `failures` consecutive failures: a finite
// hint up to the ceiling is honoured (a negative one as zero), a 429
// without one waits 180 s, anything else backs off 180, 360, then 600 s.
// Pure; never raises.
RetryPlan plan_retry(const std::exception_ptr& failure, int failures) noexcept;

}  // namespace elvarin::pairing
