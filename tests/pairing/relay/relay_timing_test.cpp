// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/relay/relay_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pairing/relay/relay_errors.h"
#include "support/raised.h"

namespace elvarin::pairing {
namespace {

using std::chrono::seconds;
using test_support::raised;

const WallTime kNow = WallTime{} + std::chrono::hours(24 * 20000);
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(PollBackoffTest, DefaultWaitsOneTwoThenFour) {
  const PollBackoff backoff;
  EXPECT_EQ(backoff.max_attempts(), 8);
  std::vector<double> waits;
  for (int attempt = 1; attempt < backoff.max_attempts(); ++attempt) waits.push_back(backoff.delay_after(attempt));
  EXPECT_EQ(waits, (std::vector<double>{1, 2, 4, 4, 4, 4, 4}));
  EXPECT_EQ(PollBackoff(3, 1.0, 1e300, 5.0).delay_after(3), 5.0);  // the power overflows
  const auto zero = raised<core::ValueError>([&] { (void)backoff.delay_after(0); });
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->message(), "Polling attempt numbers are one-based.");
}

TEST(PollBackoffTest, ConstructionRefusalsInOrder) {
  struct Case {
    int attempts;
    double initial, multiplier, maximum;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {0, 0.5, 0.5, 0.5, "Polling must allow at least one attempt."},
      {1, kInf, 2, 4, "Polling backoff values must be positive and finite."},
      {1, 1, 0, 4, "Polling backoff values must be positive and finite."},
      {1, 1, 2, std::nan(""), "Polling backoff values must be positive and finite."},
      {1, 0.5, 0.5, 0.5, "Polling initial delay must be at least 1.0 second."},
      {1, 1, 0.5, 0.5, "Polling maximum delay must be at least 1.0 second."},
      {1, 1, 0.5, 4, "Polling backoff multiplier must not decrease delays."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    const auto error = raised<core::ValueError>([&] { PollBackoff(c.attempts, c.initial, c.multiplier, c.maximum); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), c.refusal);
  }
}

TEST(PairingDeadlineTest, StartsOnBothClocksAndOnlyShortens) {
  const auto deadline = PairingDeadline::start(kNow, 100.0);
  EXPECT_EQ(deadline.wall_expires_at(), kNow + seconds(300));
  EXPECT_EQ(deadline.monotonic_expires_at(), 400.0);
  EXPECT_EQ(deadline.remaining(kNow, 100.0), 300.0);
  // An hour ahead changes nothing; ten seconds ahead shortens both clocks.
  EXPECT_EQ(deadline.shorten(kNow + seconds(3600), kNow, 100.0), deadline);
  const auto shorter = deadline.shorten(kNow + seconds(10), kNow, 100.0);
  EXPECT_EQ(shorter.wall_expires_at(), kNow + seconds(10));
  EXPECT_EQ(shorter.monotonic_expires_at(), 110.0);
}

TEST(PairingDeadlineTest, ARelayExpiryInThePastEndsItOrBreaksTheSkewWindow) {
  const auto deadline = PairingDeadline::start(kNow, 0.0);
  const auto passed = deadline.shorten(kNow - seconds(10), kNow, 0.0);
  const auto error = raised<PairingDeadlineExceededError>([&] { passed.require_active(kNow, 0.0); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "The local pairing deadline has passed.");
  EXPECT_EQ(error->deadline(), passed);

  const auto skew = raised<PairingDeadlineExceededError>([&] { deadline.shorten(kNow - seconds(31), kNow, 0.0); });
  ASSERT_TRUE(skew);
  EXPECT_EQ(skew->message(), "The relay session expiry is outside the allowed clock-skew window.");
  EXPECT_EQ(skew->deadline(), deadline);
}

TEST(PairingDeadlineTest, AWallClockMovedBackDoesNotExtendIt) {
  const auto deadline = PairingDeadline::start(kNow, 0.0);
  // The user turned the wall clock back an hour; 301 s passed on the monotonic clock.
  EXPECT_LT(deadline.remaining(kNow - seconds(3600), 301.0), 0);
  EXPECT_THROW(deadline.require_active(kNow - seconds(3600), 301.0), PairingDeadlineExceededError);
}

TEST(PairingDeadlineTest, WithoutClocksReadsTheSystems) {
  const auto before = wall_now();
  const double monotonic_before = monotonic_now();
  const auto deadline = PairingDeadline::start();
  const auto after = wall_now();
  EXPECT_GE(deadline.wall_expires_at(), before + seconds(300));
  EXPECT_LE(deadline.wall_expires_at(), after + seconds(300));
  EXPECT_GE(deadline.monotonic_expires_at(), monotonic_before + 300);
  EXPECT_LE(deadline.remaining(), 300.0);
  EXPECT_THROW(PairingDeadline(before, monotonic_before).require_active(), PairingDeadlineExceededError);
}

TEST(PairingDeadlineTest, RefusesNonFiniteValues) {
  struct Case {
    std::function<void()> call;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {[] { PairingDeadline(kNow, kInf); }, "Pairing monotonic deadline must be finite."},
      {[] { PairingDeadline::start(kNow, 0.0, 0.0); }, "Pairing deadline lifetime must be positive and finite."},
      {[] { PairingDeadline::start(kNow, 0.0, kInf); }, "Pairing deadline lifetime must be positive and finite."},
      {[] { PairingDeadline::start(kNow, 0.0, 1e300); }, "Pairing deadline lifetime must be positive and finite."},
      {[] { PairingDeadline::start(kNow, std::nan("")); }, "Pairing monotonic clock must be finite."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    const auto error = raised<core::ValueError>(c.call);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), c.refusal);
  }
}

TEST(HonouredRetryAfter, IgnoresHintsARelayCouldStallWith) {
  struct Case {
    std::optional<double> hint;
    std::optional<double> honoured;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {-1.0, std::nullopt},
      {kInf, std::nullopt},
      {std::nan(""), std::nullopt},
      {0.0, 0.0},
      {30.0, 30.0},
      {6000.0, 6000.0},
      {6000.5, std::nullopt},
      {86400.0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(honoured_retry_after(c.hint), c.honoured);
}

}  // namespace
}  // namespace elvarin::pairing
