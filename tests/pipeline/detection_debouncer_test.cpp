// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pipeline/detection_debouncer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"

namespace elvarin::pipeline {
namespace {

MeetingCandidate candidate(std::string_view provider, std::int64_t pid) {
  return *MeetingCandidate::make(provider, pid);
}

std::vector<std::string> keys(const std::vector<MeetingCandidate>& candidates) {
  std::vector<std::string> out;
  for (const MeetingCandidate& c : candidates) out.push_back(c.session_key());
  return out;
}

TEST(DetectionDebouncerTest, PromptsOnTheSecondSightingAndAgainOnlyAfterThreeMisses) {
  DetectionDebouncer debouncer;
  const std::vector<MeetingCandidate> present = {candidate("teams", 4242)};
  const std::vector<MeetingCandidate> absent;
  // Poll number -> seen in that poll; the prompts expected at 2 and 10.
  const std::vector<bool> seen = {true, true, false, false, true, false, false, false, true, true};
  for (std::size_t poll = 0; poll < seen.size(); ++poll) {
    SCOPED_TRACE("poll " + std::to_string(poll + 1));
    const auto ready = debouncer.observe(seen[poll] ? present : absent);
    const bool prompt = poll + 1 == 2 || poll + 1 == 10;
    EXPECT_EQ(keys(ready), prompt ? std::vector<std::string>{"teams:4242"} : std::vector<std::string>{});
  }
}

TEST(DetectionDebouncerTest, AGapBreaksTheStreak) {
  DetectionDebouncer debouncer;
  const std::vector<MeetingCandidate> present = {candidate("zoom", 1)};
  EXPECT_TRUE(debouncer.observe(present).empty());
  EXPECT_TRUE(debouncer.observe({}).empty());
  EXPECT_TRUE(debouncer.observe(present).empty());
  EXPECT_EQ(keys(debouncer.observe(present)), std::vector<std::string>{"zoom:1"});
}

TEST(DetectionDebouncerTest, ReturnsReadyCandidatesInThePollsOrderEachOnce) {
  DetectionDebouncer debouncer;
  const std::vector<MeetingCandidate> first = {candidate("zoom", 1)};
  const std::vector<MeetingCandidate> both = {candidate("webex", 2), candidate("zoom", 1)};
  debouncer.observe(first);
  EXPECT_EQ(keys(debouncer.observe(both)), std::vector<std::string>{"zoom:1"});
  EXPECT_EQ(keys(debouncer.observe(both)), std::vector<std::string>{"webex:2"});
  EXPECT_TRUE(debouncer.observe(both).empty());
}

TEST(DetectionDebouncerTest, ResetForgetsPromptsAndStreaks) {
  DetectionDebouncer debouncer;
  const std::vector<MeetingCandidate> present = {candidate("zoom", 1)};
  debouncer.observe(present);
  ASSERT_FALSE(debouncer.observe(present).empty());
  debouncer.reset();
  EXPECT_TRUE(debouncer.observe(present).empty());
  EXPECT_FALSE(debouncer.observe(present).empty());
}

TEST(DetectionDebouncerTest, CustomThresholds) {
  DetectionDebouncer debouncer(1, 1);
  const std::vector<MeetingCandidate> present = {candidate("zoom", 1)};
  EXPECT_FALSE(debouncer.observe(present).empty());
  EXPECT_TRUE(debouncer.observe(present).empty());
  EXPECT_TRUE(debouncer.observe({}).empty());
  EXPECT_FALSE(debouncer.observe(present).empty());
}

TEST(DetectionDebouncerTest, RefusesThresholdsBelowOne) {
  for (const auto& [required, misses] : std::vector<std::pair<int, int>>{{0, 3}, {2, 0}, {-1, -1}}) {
    SCOPED_TRACE(std::to_string(required) + "/" + std::to_string(misses));
    try {
      DetectionDebouncer debouncer(required, misses);
      ADD_FAILURE() << "accepted";
    } catch (const core::ValueError& error) {
      EXPECT_STREQ(error.what(), "debounce thresholds must be positive");
    }
  }
}

}  // namespace
}  // namespace elvarin::pipeline
