// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/relay/relay_timing.h"

#include <algorithm>
#include <cmath>

#include "pairing/relay/relay_errors.h"

namespace elvarin::pairing {
namespace {

constexpr const char* kPassed = "The local pairing deadline has passed.";

double seconds_between(WallTime from, WallTime to) { return std::chrono::duration<double>(to - from).count(); }

WallTime wall_plus(WallTime at, double seconds) {
  return at + std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds));
}

void require_finite_clock(double monotonic_now) {
  if (!std::isfinite(monotonic_now)) throw core::ValueError("Pairing monotonic clock must be finite.");
}

}  // namespace

WallTime wall_now() noexcept { return std::chrono::floor<WallTime::duration>(std::chrono::system_clock::now()); }

double monotonic_now() noexcept {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

PairingDeadline::PairingDeadline(WallTime wall_expires_at, double monotonic_expires_at)
    : wall_(wall_expires_at), monotonic_(monotonic_expires_at) {
  if (!std::isfinite(monotonic_expires_at)) throw core::ValueError("Pairing monotonic deadline must be finite.");
}

PairingDeadline PairingDeadline::start(WallTime wall_now, double monotonic_now, double lifetime_seconds) {
  if (!std::isfinite(lifetime_seconds) || lifetime_seconds <= 0 || lifetime_seconds > MAX_LIFETIME_SECONDS)
    throw core::ValueError("Pairing deadline lifetime must be positive and finite.");
  require_finite_clock(monotonic_now);
  return PairingDeadline(wall_plus(wall_now, lifetime_seconds), monotonic_now + lifetime_seconds);
}

PairingDeadline PairingDeadline::shorten(WallTime relay_expires_at, WallTime wall_now, double monotonic_now) const {
  require_finite_clock(monotonic_now);
  const double ahead = seconds_between(wall_now, relay_expires_at);
  if (ahead < -CLOCK_SKEW_TOLERANCE_SECONDS)
    throw PairingDeadlineExceededError("The relay session expiry is outside the allowed clock-skew window.", *this);
  return PairingDeadline(std::min(wall_, relay_expires_at), std::min(monotonic_, monotonic_now + std::max(0.0, ahead)));
}

double PairingDeadline::remaining(WallTime wall_now, double monotonic_now) const {
  return std::min(seconds_between(wall_now, wall_), monotonic_ - monotonic_now);
}

void PairingDeadline::require_active(WallTime wall_now, double monotonic_now) const {
  // NaN (a broken clock) counts as nothing left.
  if (!(remaining(wall_now, monotonic_now) > 0)) throw PairingDeadlineExceededError(kPassed, *this);
}

PollBackoff::PollBackoff(int max_attempts, double initial_seconds, double multiplier, double maximum_seconds)
    : max_attempts_(max_attempts), initial_(initial_seconds), multiplier_(multiplier), maximum_(maximum_seconds) {
  if (max_attempts < 1) throw core::ValueError("Polling must allow at least one attempt.");
  for (const double value : {initial_seconds, multiplier, maximum_seconds})
    if (!std::isfinite(value) || value <= 0)
      throw core::ValueError("Polling backoff values must be positive and finite.");
  if (initial_seconds < 1.0) throw core::ValueError("Polling initial delay must be at least 1.0 second.");
  if (maximum_seconds < 1.0) throw core::ValueError("Polling maximum delay must be at least 1.0 second.");
  if (multiplier < 1.0) throw core::ValueError("Polling backoff multiplier must not decrease delays.");
}

double PollBackoff::delay_after(int attempt) const {
  if (attempt < 1) throw core::ValueError("Polling attempt numbers are one-based.");
  const double grown = initial_ * std::pow(multiplier_, attempt - 1);
  if (!std::isfinite(grown)) return maximum_;
  return std::min(maximum_, grown);
}

std::optional<double> honoured_retry_after(std::optional<double> hint) noexcept {
  if (!hint || !std::isfinite(*hint) || *hint < 0) return std::nullopt;
  if (*hint > 100 * RETRY_AFTER_CEILING_SECONDS) return std::nullopt;
  return hint;
}

}  // namespace elvarin::pairing
