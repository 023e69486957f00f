// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/discovery/retry_plan.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "pairing/relay/relay_errors.h"
#include "pairing/relay/relay_refusal.h"

namespace elvarin::pairing {
namespace {

// Checks how one failure and the count before it become the next delay, the new count, the deny
// window and the unauthorized flag. Each table row is a separate call to plan_retry, with nothing
// carried over between rows. This helper gives its refusals the same error code at every status,
// so differences between them can only come from the status and the hint.
std::exception_ptr refused(int status, std::optional<double> hint = std::nullopt) {
  api::ProblemMembers members;
  if (hint) members.retry_after = api::Seconds(*hint);
  return std::make_exception_ptr(PairingRelayRefusal("pairing_rate_limited", status, std::nullopt, members));
}

TEST(RetryPlanTest, ChoosesTheDelayTheCountAndTheDenyWindow) {
  struct Case {
    std::string what;
    std::exception_ptr failure;
    int failures_before;
    double delay;
    int failures_after;
    std::optional<double> deny_window;
    bool unauthorized;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"first failure without a hint", std::make_exception_ptr(core::RuntimeError("x")), 0, 180, 1, {}, false},
      {"second", std::make_exception_ptr(core::RuntimeError("x")), 1, 360, 2, {}, false},
      {"third", std::make_exception_ptr(core::RuntimeError("x")), 2, 600, 3, {}, false},
      {"held at ten", std::make_exception_ptr(core::RuntimeError("x")), 10, 600, 10, {}, false},
      {"a count out of range", std::make_exception_ptr(core::RuntimeError("x")), -4, 180, 1, {}, false},
      {"429 without a hint", refused(429), 3, 180, 3, 60.0, false},
      {"503 with a hint of 30", refused(503, 30.0), 0, 30, 0, 30.0, false},
      {"503 without a hint", refused(503), 0, 180, 1, 60.0, false},
      {"429 with a hint of a day", refused(429, 86400.0), 0, 180, 1, 60.0, false},
      {"429 just above the relay client's ceiling", refused(429, 6000.5), 1, 360, 2, 60.0, false},
      {"429 at the ceiling", refused(429, 6000.0), 1, 6000, 1, 60.0, false},
      {"a negative hint", refused(429, -5.0), 0, 0, 0, 60.0, false},
      {"an infinite hint", refused(503, inf), 0, 180, 1, 60.0, false},
      {"a hint on another refusal", refused(409, 20.0), 0, 20, 0, {}, false},
      {"401", refused(401), 0, 180, 1, {}, true},
      {"no failure at all", nullptr, 0, 180, 1, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto plan = plan_retry(c.failure, c.failures_before);
    EXPECT_DOUBLE_EQ(plan.delay, c.delay);
    EXPECT_EQ(plan.failures, c.failures_after);
    EXPECT_EQ(plan.deny_window, c.deny_window);
    EXPECT_EQ(plan.unauthorized, c.unauthorized);
  }
}

}  // namespace
}  // namespace elvarin::pairing
