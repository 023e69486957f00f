// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/discovery/retry_plan.h"

#include <algorithm>
#include <cmath>

#include "pairing/relay/relay_refusal.h"

namespace elvarin::pairing {
namespace {

struct Refused {
  int status = 0;
  std::optional<double> hint;
};

std::optional<Refused> refusal_of(const std::exception_ptr& failure) noexcept {
  if (!failure) return std::nullopt;
  try {
    std::rethrow_exception(failure);
  } catch (const PairingRelayRefusal& refusal) {
    Refused refused{refusal.status(), std::nullopt};
    if (const auto hint = refusal.retry_after(); hint && std::isfinite(hint->count())) refused.hint = hint->count();
    return refused;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

RetryPlan plan_retry(const std::exception_ptr& failure, int failures) noexcept {
  RetryPlan plan;
  plan.failures = std::clamp(failures, 0, DISCOVERY_MAX_FAILURES);
  const auto refused = refusal_of(failure);
  const int status = refused ? refused->status : 0;
  const auto hint = refused ? refused->hint : std::nullopt;
  plan.unauthorized = status == 401;
  if (status == 429 || status == 503) {
    plan.deny_window = (hint && *hint >= 0) ? std::min(DENY_WINDOW_SECONDS, *hint) : DENY_WINDOW_SECONDS;
  }
  if (hint && *hint <= DISCOVERY_HINT_CEILING_SECONDS) {
    plan.delay = std::max(0.0, *hint);
  } else if (status == 429 && !hint) {
    plan.delay = DISCOVERY_THROTTLED_SECONDS;
  } else {
    plan.failures = std::min(plan.failures + 1, DISCOVERY_MAX_FAILURES);
    plan.delay = std::min(DISCOVERY_BACKOFF_MAX_SECONDS, DISCOVERY_BACKOFF_BASE_SECONDS * std::pow(2.0, plan.failures));
  }
  return plan;
}

}  // namespace elvarin::pairing
