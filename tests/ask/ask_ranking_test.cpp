// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_ranking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ask_test_meetings.h"
#include "core/error.h"

namespace elvarin::ask {
namespace {

using core::json::Value;
using testing::meeting;
using testing::say;

std::vector<std::string> order_of(const AskRankingResult& result) {
  std::vector<std::string> out;
  for (const AskCandidate& c : result.candidates) out.push_back(c.meeting_id + "/" + c.chunk_id);
  return out;
}

Value turn(const char* role, const char* content) { return Value{{"role", role}, {"content", content}}; }

// Three meetings of one day apart, the newest last in the list.
std::vector<core::Meeting> corpus() {
  core::Meeting a = meeting("a", "Budget review", "2024-06-10T09:00:00Z");
  a.notes = testing::notes("We agreed the budget.");
  say(a, "You", 0.0, "The budget numbers look fine");
  say(a, "Remote", 5.0, "Hiring plan next");
  core::Meeting b = meeting("b", "Roadmap", "2024-06-11T09:00:00Z");
  b.notes = testing::notes("Roadmap for the quarter.");
  say(b, "You", 0.0, "Budget is tight this quarter");
  core::Meeting c = meeting("c", "Standup", "2024-06-12T09:00:00+02:00");
  say(c, "You", 0.0, "Nothing about money today");
  return {a, b, c};
}

TEST(AskRankTest, StopWordsAloneSearchNothing) {
  const AskRankingResult result = rank(corpus(), "What is it?", {}, "all", std::nullopt, 3);
  EXPECT_TRUE(result.candidates.empty());
  EXPECT_EQ(result.stats, (AskRankingStats{3, 3, 6, 6, 0, false}));
}

TEST(AskRankTest, AnOverviewListsEveryWindowNewestFirst) {
  const AskRankingResult result = rank(corpus(), "Summary please", {}, "all", std::nullopt);
  EXPECT_TRUE(result.stats.overview);
  EXPECT_EQ(result.stats.windows_eligible, 6);
  EXPECT_EQ(order_of(result), (std::vector<std::string>{"c/t0", "b/n0", "b/t0", "a/n0", "a/t0", "a/t1"}));
  for (const AskCandidate& c : result.candidates) EXPECT_EQ(c.score_key, 0);
}

TEST(AskRankTest, OverviewNeedsAtMostTwoOtherWords) {
  EXPECT_TRUE(rank(corpus(), "summarize the budget review", {}, "all", std::nullopt).stats.overview);
  const AskRankingResult scored = rank(corpus(), "summarize the budget review numbers", {}, "all", std::nullopt);
  EXPECT_FALSE(scored.stats.overview);
  EXPECT_EQ(scored.candidates.front().chunk_id, "t0");
  EXPECT_EQ(scored.candidates.front().meeting_id, "a");
}

TEST(AskRankTest, ScoresWithBm25InTheFixedOrder) {
  core::Meeting a = meeting("a", "", "2024-06-10T09:00:00Z");
  say(a, "You", 0.0, "budget budget plan");
  core::Meeting b = meeting("b", "", "2024-06-11T09:00:00Z");
  say(b, "Remote", 0.0, "plan review");
  const AskRankingResult result = rank({a, b}, "budget", {}, "all", std::nullopt);
  ASSERT_EQ(result.candidates.size(), 1u);
  // N = 2, average length 2.5, df = 1; the window has 3 tokens, tf = 2.
  const double base = 0.25 + (0.75 * 3.0) / 2.5;
  const double expected = 1.0 * std::log(1.0 + (1.0 + 0.5) / 1.5) * ((2.0 * 2.2) / (2.0 + 1.2 * base));
  EXPECT_EQ(result.candidates[0].score, expected);
  EXPECT_EQ(result.candidates[0].score_key, static_cast<std::int64_t>(std::floor(expected * 1e6 + 0.5)));
  EXPECT_EQ(result.stats, (AskRankingStats{2, 0, 2, 1, 0, false}));
}

TEST(AskRankTest, TitleAndSpeakerBoostTheScore) {
  const auto score_of = [](core::Meeting m) {
    say(m, "Remote", 0.0, "dana talks budget");
    core::Meeting other = meeting("z", "", "2000-01-01T00:00:00Z");
    say(other, "You", 0.0, "unrelated words here");
    return rank({m, other}, "budget dana", {}, "all", std::nullopt).candidates.at(0).score;
  };
  const double plain = score_of(meeting("m"));
  core::Meeting titled = meeting("m", "Dana sync");
  EXPECT_EQ(score_of(titled), 1.25 * plain);
  core::Meeting spoken = meeting("m");
  spoken.speaker_renames = {{"Remote", "Dana"}};
  EXPECT_EQ(score_of(spoken), (1.0 * 1.15) * plain);
  spoken.title = "DANA";
  EXPECT_EQ(score_of(spoken), (1.25 * 1.15) * plain);
}

TEST(AskQueryWeightsTest, TakesTheTwoLatestUserTurnsAtHalfWeight) {
  const AskHistory history = {turn("user", "oldest hiring"),
                              turn("user", "budget roadmap"),
                              turn("assistant", "assistant words"),
                              Value{{"role", "user"}, {"text", "latest"}, {"content", "ignored"}},
                              Value("not a turn"),
                              Value{{"role", "user"}, {"content", 42}}};
  const AskQueryWeights weights = query_weights("The Budget?", history);
  // The last turn's content is not text, so it counts as empty but still
  // takes one of the two places.
  EXPECT_EQ(weights, (AskQueryWeights{{"budget", 1.0}, {"latest", 0.5}}));
  EXPECT_EQ(query_weights("what is it", {}), AskQueryWeights{});
}

TEST(AskRankTest, DropsARepeatedPassageFromTheLaterMeeting) {
  core::Meeting older = meeting("older", "", "2024-01-01T00:00:00Z");
  say(older, "You", 0.0, "The budget is approved");
  core::Meeting newer = meeting("newer", "", "2024-02-01T00:00:00Z");
  say(newer, "Remote", 0.0, "the BUDGET is approved!");
  core::Meeting noise = meeting("noise", "", "2023-01-01T00:00:00Z");
  say(noise, "You", 0.0, "something else entirely");
  const AskRankingResult result = rank({older, newer, noise}, "budget approved", {}, "all", std::nullopt);
  EXPECT_EQ(order_of(result), (std::vector<std::string>{"newer/t0"}));
  EXPECT_EQ(result.stats.windows_deduped, 1);
  EXPECT_EQ(result.stats.windows_scored_zero, 1);
}

TEST(AskRankTest, UnreadableStartsSortAfterDatedMeetings) {
  std::vector<core::Meeting> meetings;
  for (const char* started : {"", "not a date", "1999-12-31", "2024-06-11T09:00:00.999", "2024-06-11T10:00:00+02:00"}) {
    core::Meeting m = meeting(std::string("m") + std::to_string(meetings.size()), "", started);
    say(m, "You", 0.0, "recap words " + std::to_string(meetings.size()));
    meetings.push_back(m);
  }
  const AskRankingResult result = rank(meetings, "recap", {}, "all", std::nullopt);
  // 10:00+02:00 is 08:00Z, before 09:00 taken as UTC.
  EXPECT_EQ(order_of(result), (std::vector<std::string>{"m3/t0", "m4/t0", "m2/t0", "m0/t0", "m1/t0"}));
}

TEST(AskRankTest, TheOrderDoesNotDependOnTheInput) {
  std::vector<core::Meeting> meetings = corpus();
  const AskRankingResult first = rank(meetings, "budget quarter plan", {turn("user", "hiring")}, "all", std::nullopt);
  std::reverse(meetings.begin(), meetings.end());
  EXPECT_EQ(rank(meetings, "budget quarter plan", {turn("user", "hiring")}, "all", std::nullopt), first);
  EXPECT_EQ(first.candidates.size(), 5u);
}

TEST(AskRankTest, SelectsTheScopedMeetingWhateverItsCase) {
  const AskRankingResult result = rank(corpus(), "budget", {}, "meeting", std::string("B"));
  EXPECT_EQ(order_of(result), (std::vector<std::string>{"b/t0"}));
  EXPECT_EQ(result.stats.meetings_searched, 1);
  EXPECT_EQ(rank(corpus(), "budget", {}, "meeting", std::nullopt).stats.meetings_searched, 0);
  EXPECT_EQ(rank({}, "budget", {}, "all", std::nullopt), AskRankingResult{});
}

TEST(AskRankTest, RefusesAnUnknownScope) {
  try {
    rank(corpus(), "budget", {}, "everything", std::nullopt);
    FAIL() << "no error";
  } catch (const core::ValueError& error) {
    EXPECT_STREQ(error.what(), "scope must be 'meeting' or 'all'");
  }
}

}  // namespace
}  // namespace elvarin::ask
