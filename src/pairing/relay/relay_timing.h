// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <optional>

namespace elvarin::pairing {

// Wall readings are UTC instants by type, so a time without an offset cannot
// reach these values; the wire decoders refuse one on receipt. Microseconds
// (the wire's precision) cover every year a time stamp can name.
using WallTime = std::chrono::sys_time<std::chrono::microseconds>;

// The system's wall clock at that precision, and its monotonic clock in
// seconds: what the deadline and the relay client read when given no clock.
WallTime wall_now() noexcept;
double monotonic_now() noexcept;

// The longest lifetime a deadline takes (far beyond any ceremony's).
inline constexpr double MAX_LIFETIME_SECONDS = 1e9;

inline constexpr double SESSION_LIFETIME_SECONDS = 300.0;
inline constexpr double CLOCK_SKEW_TOLERANCE_SECONDS = 30.0;
inline constexpr double RETRY_AFTER_CEILING_SECONDS = 60.0;

// One ceremony endpoint's local deadline, on both clocks: a wall clock moved
// back by the user never extends it, because the monotonic expiry still ends
// it. Immutable; monotonic readings are seconds. Pure; any thread.
class PairingDeadline {
 public:
  // core::ValueError "Pairing monotonic deadline must be finite."
  PairingDeadline(WallTime wall_expires_at, double monotonic_expires_at);

  // Refuses a lifetime that is not finite and positive, or above
  // MAX_LIFETIME_SECONDS ("Pairing deadline lifetime must be positive and
  // finite.") and a monotonic reading that is
  // not finite ("Pairing monotonic clock must be finite.").
  static PairingDeadline start(WallTime wall_now, double monotonic_now,
                               double lifetime_seconds = SESSION_LIFETIME_SECONDS);

  // Never later than this one. A relay expiry more than the skew tolerance
  // behind the wall clock is PairingDeadlineExceededError carrying this
  // (unshortened) deadline.
  PairingDeadline shorten(WallTime relay_expires_at, WallTime wall_now, double monotonic_now) const;
  // Seconds left: the smaller answer of the two clocks (may be negative).
  double remaining(WallTime wall_now, double monotonic_now) const;
  // PairingDeadlineExceededError "The local pairing deadline has passed."
  // when nothing remains.
  void require_active(WallTime wall_now, double monotonic_now) const;

  // The same on the system's clocks.
  static PairingDeadline start(double lifetime_seconds = SESSION_LIFETIME_SECONDS) {
    return start(pairing::wall_now(), pairing::monotonic_now(), lifetime_seconds);
  }
  PairingDeadline shorten(WallTime relay_expires_at) const {
    return shorten(relay_expires_at, pairing::wall_now(), pairing::monotonic_now());
  }
  double remaining() const { return remaining(pairing::wall_now(), pairing::monotonic_now()); }
  void require_active() const { require_active(pairing::wall_now(), pairing::monotonic_now()); }

  WallTime wall_expires_at() const noexcept { return wall_; }
  double monotonic_expires_at() const noexcept { return monotonic_; }
  bool operator==(const PairingDeadline&) const = default;

 private:
  WallTime wall_;
  double monotonic_;
};

// The bounded back-off between polls. Immutable; pure.
class PollBackoff {
 public:
  // Checked in this order, each a core::ValueError: "Polling must allow at
  // least one attempt.", "Polling backoff values must be positive and
  // finite.", "Polling initial delay must be at least 1.0 second.",
  // "Polling maximum delay must be at least 1.0 second.", "Polling backoff
  // multiplier must not decrease delays."
  explicit PollBackoff(int max_attempts = 8, double initial_seconds = 1.0, double multiplier = 2.0,
                       double maximum_seconds = 4.0);

  // The wait after a one-based attempt (core::ValueError "Polling attempt
  // numbers are one-based." below 1).
  double delay_after(int attempt) const;

  int max_attempts() const noexcept { return max_attempts_; }
  double initial_seconds() const noexcept { return initial_; }
  double multiplier() const noexcept { return multiplier_; }
  double maximum_seconds() const noexcept { return maximum_; }

 private:
  int max_attempts_;
  double initial_;
  double multiplier_;
  double maximum_;
};

// The usable part of a Retry-After hint: none for an absent, non-finite or
// negative one, and none above 100 times the ceiling, so a hostile relay
// cannot stall a device with a hint of a day.
std::optional<double> honoured_retry_after(std::optional<double> hint) noexcept;

}  // namespace elvarin::pairing
