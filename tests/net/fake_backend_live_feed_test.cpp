// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The fake backend's live captions, paced by the bytes of audio heard
// however the frames cut them, and ended once by the stop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_backend/live_caption_feed.h"
#include "support/fake_backend/live_route.h"

namespace elvarin::test_support::fake_backend {
namespace {

namespace route = live_route;

constexpr std::size_t kSecond = LiveCaptionFeed::kBytesPerSecond;

std::vector<std::string> hear_all(LiveCaptionFeed& feed, const std::vector<std::size_t>& chunks) {
  std::vector<std::string> events;
  for (const std::size_t bytes : chunks) {
    for (std::string& event : feed.hear(bytes)) events.push_back(std::move(event));
  }
  return events;
}

TEST(LiveCaptionFeedTest, CaptionsFollowTheSecondsOfAudioWhateverTheFrameSizes) {
  struct Case {
    const char* name;
    std::vector<std::size_t> chunks;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"just short of a second", {kSecond - 1}, {}},
      {"a second in two pieces", {kSecond - 1, 1}, {route::caption("partial", "t1", "Let's", 0, 1)}},
      {"one large frame spans two seconds",
       {65'536},
       {route::caption("partial", "t1", "Let's", 0, 1), route::caption("partial", "t1", "Let's meet", 0, 2)}},
      {"a whole turn and the next one's start",
       {6 * kSecond},
       {route::caption("partial", "t1", "Let's", 0, 1), route::caption("partial", "t1", "Let's meet", 0, 2),
        route::caption("partial", "t1", "Let's meet on", 0, 3),
        route::caption("partial", "t1", "Let's meet on Friday", 0, 4),
        route::caption("final", "t1", "Let's meet on Friday.", 0, 5), route::caption("partial", "t2", "Let's", 5, 6)}},
      {"empty frames", {0, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveCaptionFeed feed;
    EXPECT_EQ(hear_all(feed, c.chunks), c.events);
  }
}

TEST(LiveCaptionFeedTest, TheStopFinishesTheOpenTurnOnceAndSilencesTheFeed) {
  struct Case {
    const char* name;
    std::size_t heard;
    std::vector<std::string> at_stop;
  };
  const std::vector<Case> cases = {
      {"nothing heard", kSecond / 2, {std::string(route::kComplete)}},
      {"an open turn",
       2 * kSecond + kSecond / 2,
       {route::caption("final", "t1", "Let's meet.", 0, 2.5), std::string(route::kComplete)}},
      {"right after a final", 5 * kSecond, {std::string(route::kComplete)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveCaptionFeed feed;
    feed.hear(c.heard);
    EXPECT_EQ(feed.stop(), c.at_stop);
    EXPECT_TRUE(feed.hear(10 * kSecond).empty()) << "audio after the stop";
    EXPECT_TRUE(feed.stop().empty()) << "a second stop";
  }
}

}  // namespace
}  // namespace elvarin::test_support::fake_backend
