// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/live_recovery.h"

#include <gtest/gtest.h>

namespace elvarin::window_logic {
namespace {

using std::chrono::seconds;

// Tests the limits on reconnecting a live session: the delay before an attempt, the number of
// connections within a sliding minute, and the length of one recovery episode. LiveRecoveryLimits
// takes the time as an argument, so the tests step through minutes without waiting.
TEST(LiveBackoffDelay, DoublesWithJitterCapsAtEightAndHonoursRetryAfterAndTheEpisode) {
  const struct {
    int attempt;
    double jitter;
    std::optional<double> retry_after;
    double left;
    // The base doubles from 1 s and is multiplied by the jitter: attempt 3 gives 4 * 1.25 = 5, and
    // attempt 4 gives 8 * 1.25 = 10, capped at 8. A retry_after of 8 raises the first delay from 1
    // to 8, but with 3 s left in the episode it is cut to 3. Negative time left gives 0.
    double delay;
  } cases[] = {{1, 1.0, {}, 120, 1.0},  {2, 0.75, {}, 120, 1.5}, {3, 1.25, {}, 120, 5.0}, {4, 1.25, {}, 120, 8.0},
               {1, 1.0, 8.0, 120, 8.0}, {1, 1.0, 8.0, 3, 3.0},   {2, 1.0, {}, -1, 0.0}};
  for (const auto& c : cases) {
    const std::optional<LiveDuration> retry =
        c.retry_after ? std::optional<LiveDuration>(LiveDuration(*c.retry_after)) : std::nullopt;
    EXPECT_DOUBLE_EQ(live_backoff_delay(c.attempt, c.jitter, retry, LiveDuration(c.left)).count(), c.delay)
        << c.attempt;
  }
}

TEST(LiveRecoveryLimits, TheThirteenthConnectionInSixtySecondsIsRefused) {
  LiveRecoveryLimits limits;
  const LiveTimePoint start{std::chrono::hours(1000)};
  // Connections are recorded at seconds 0 to 11, so all twelve still count at second 59. At second
  // 60 the first is exactly 60 s old and no longer counts, which leaves eleven.
  for (int i = 0; i < 12; ++i) {
    ASSERT_FALSE(limits.refuse_connection(start + seconds(i)));
    limits.record_connection(start + seconds(i));
  }
  EXPECT_EQ(limits.refuse_connection(start + seconds(59)), kLiveRecoveryLimitReached);
  EXPECT_FALSE(limits.refuse_connection(start + seconds(60))) << "the first connection has aged out";
}

TEST(LiveRecoveryLimits, AnEpisodeEndsAfterFourReconnectionsOrOneHundredTwentySeconds) {
  LiveRecoveryLimits limits;
  const LiveTimePoint start{std::chrono::hours(1000)};
  limits.begin_episode(start);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(limits.exhausted(start));
    limits.next_attempt();
  }
  EXPECT_TRUE(limits.exhausted(start));
  // Ending the episode also clears its attempts, so the next one starts with a full allowance.
  limits.end_episode();
  EXPECT_FALSE(limits.exhausted(start));
  EXPECT_FALSE(limits.episode_running());

  limits.begin_episode(start);
  limits.begin_episode(start + seconds(50));  // a running episode keeps its start
  EXPECT_EQ(limits.episode_deadline(), start + seconds(120));
  EXPECT_DOUBLE_EQ(limits.episode_left(start + seconds(117)).count(), 3.0);
  EXPECT_TRUE(limits.exhausted(start + seconds(120)));
  // No connection was ever recorded here, so this refusal comes from the episode's deadline alone.
  EXPECT_EQ(limits.refuse_connection(start + seconds(120)), kLiveRecoveryLimitReached);
}

}  // namespace
}  // namespace elvarin::window_logic
