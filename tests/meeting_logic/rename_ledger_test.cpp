// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "meeting_logic/rename_ledger.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace elvarin::meeting_logic {
namespace {

core::Meeting meeting_with_id(const char* id) {
  core::Meeting meeting;
  meeting.id = id;
  meeting.transcript.segments = {{"Speaker 1", 0, 1, "Hello"}, {"Speaker 2", 1, 2, "Hi"}};
  return meeting;
}

class SpeakerRenameLedgerTest : public ::testing::Test {
 protected:
  SpeakerRenameLedgerTest() : meeting(meeting_with_id("m1")), original(meeting) { ledger.show(&meeting); }
  core::Meeting meeting;
  const core::Meeting original;
  SpeakerRenameLedger ledger;
};

TEST_F(SpeakerRenameLedgerTest, SavedRenameStands) {
  ASSERT_NE(ledger.rename("Speaker 1", "Dana"), nullptr);
  auto done = ledger.completion(&meeting);
  EXPECT_TRUE(done(true));
  EXPECT_FALSE(done(true));  // one shot
  EXPECT_EQ(meeting.transcript.segments[0].speaker, "Dana");
}

TEST_F(SpeakerRenameLedgerTest, FailedRenameRevertsExactly) {
  ASSERT_NE(ledger.rename("Speaker 1", "Dana"), nullptr);
  auto done = ledger.completion(&meeting);
  EXPECT_TRUE(done(false));
  EXPECT_EQ(meeting, original);
  EXPECT_FALSE(done(false));  // a second call finds no capture
}

TEST_F(SpeakerRenameLedgerTest, LabelHeldByTheMeetingItselfIsSafe) {
  ASSERT_NE(ledger.rename(meeting.transcript.segments.front().speaker, "Dana"), nullptr);
  EXPECT_TRUE(ledger.completion(&meeting)(false));
  EXPECT_EQ(meeting, original);
}

TEST_F(SpeakerRenameLedgerTest, BlankOrUnchangedNameGivesNoCapture) {
  EXPECT_EQ(ledger.rename("Speaker 1", "  "), nullptr);
  EXPECT_EQ(ledger.rename("Speaker 1", " Speaker 1 "), nullptr);
  EXPECT_EQ(meeting, original);
  EXPECT_FALSE(ledger.completion(&meeting)(false));
}

TEST_F(SpeakerRenameLedgerTest, OnlyTheRenamedMeetingObjectClaimsTheCompletion) {
  core::Meeting copy = meeting;  // same id, another object
  ASSERT_NE(ledger.rename("Speaker 1", "Dana"), nullptr);
  EXPECT_FALSE(ledger.completion(&copy)(false));
  EXPECT_EQ(meeting.transcript.segments[0].speaker, "Dana");
  EXPECT_TRUE(ledger.completion(&meeting)(false));  // still pending after a wrong claim
  EXPECT_EQ(meeting, original);
}

TEST_F(SpeakerRenameLedgerTest, CompletionAfterAnotherMeetingIsShownChangesNothing) {
  ASSERT_NE(ledger.rename("Speaker 1", "Dana"), nullptr);
  auto done = ledger.completion(&meeting);
  core::Meeting other = meeting_with_id("m2");
  const core::Meeting renamed = meeting;
  const core::Meeting other_before = other;
  ledger.show(&other);
  EXPECT_FALSE(done(false));
  EXPECT_EQ(meeting, renamed);
  EXPECT_EQ(other, other_before);
}

TEST_F(SpeakerRenameLedgerTest, ShowingAMeetingDropsAnUnclaimedRename) {
  ASSERT_NE(ledger.rename("Speaker 1", "Dana"), nullptr);
  ledger.show(&meeting);
  EXPECT_FALSE(ledger.completion(&meeting)(false));
  EXPECT_EQ(meeting.transcript.segments[0].speaker, "Dana");
}

TEST_F(SpeakerRenameLedgerTest, RevertingTwiceAnswersTrueAndChangesNothingMore) {
  const CaptureHandle first = ledger.rename("Speaker 1", "Dana");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(ledger.revert(first));
  EXPECT_EQ(meeting, original);
  ASSERT_NE(ledger.rename("Speaker 2", "Bo"), nullptr);
  const core::Meeting after_second = meeting;
  EXPECT_TRUE(ledger.revert(first));
  EXPECT_EQ(meeting, after_second);
}

TEST_F(SpeakerRenameLedgerTest, EqualContentsAreStillDistinctCaptures) {
  const CaptureHandle first = ledger.rename("Speaker 1", "Dana");
  ASSERT_TRUE(ledger.revert(first));
  const CaptureHandle second = ledger.rename("Speaker 1", "Dana");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(*first, *second);
  EXPECT_TRUE(ledger.revert(second));  // not taken for the one already reverted
  EXPECT_EQ(meeting, original);
}

TEST_F(SpeakerRenameLedgerTest, RevertRefusedWithoutAShownMeeting) {
  const CaptureHandle capture = ledger.rename("Speaker 1", "Dana");
  ledger.show(nullptr);
  EXPECT_FALSE(ledger.revert(capture));
  EXPECT_FALSE(ledger.revert(nullptr));
  EXPECT_EQ(ledger.rename("Speaker 1", "Ann"), nullptr);
}

// The name a turn shows: its label through the rename map.
std::vector<std::string> shown_names(const core::Meeting& meeting) {
  std::vector<std::string> out;
  for (const auto& segment : meeting.transcript.segments) {
    const auto entry = meeting.speaker_renames.find(segment.speaker);
    out.push_back(entry != meeting.speaker_renames.end() ? entry->second : segment.speaker);
  }
  return out;
}

struct RenameChain {
  const char* name;
  std::map<std::string, std::string> stored_renames;
  std::vector<std::pair<std::string, std::string>> renames;  // shown name, new name
  std::map<std::string, std::string> expected_renames;
  std::vector<std::string> expected_shown;
};

// The store and the server keep the labels as stored and take only the
// map: after every rename they must show each turn as the pane does.
TEST(SpeakerRenameChainTest, ThePaneTheStoreAndTheServerShowTheSameNames) {
  const std::vector<RenameChain> chains = {
      {"merged into a named speaker, then renamed",
       {},
       {{"Speaker 1", "Dana"}, {"Speaker 2", "Dana"}, {"Dana", "Dana Lee"}},
       {{"Speaker 1", "Dana Lee"}, {"Speaker 2", "Dana Lee"}},
       {"Dana Lee", "Dana Lee", "Dana Lee"}},
      {"merged into an unrenamed speaker, then renamed",
       {},
       {{"Speaker 1", "Speaker 2"}, {"Speaker 2", "Dana"}},
       {{"Speaker 1", "Dana"}, {"Speaker 2", "Dana"}},
       {"Dana", "Dana", "Dana"}},
      {"stored merged, renamed again",
       {{"Speaker 1", "Dana"}, {"Speaker 2", "Dana"}},
       {{"Dana", "Dana Lee"}},
       {{"Speaker 1", "Dana Lee"}, {"Speaker 2", "Dana Lee"}},
       {"Dana Lee", "Dana Lee", "Dana Lee"}},
      {"stored merged into an unrenamed speaker, renamed",
       {{"Speaker 1", "Speaker 2"}},
       {{"Speaker 2", "Dana"}},
       {{"Speaker 1", "Dana"}, {"Speaker 2", "Dana"}},
       {"Dana", "Dana", "Dana"}},
      {"a chain keeps one entry",
       {},
       {{"Speaker 2", "Dana"}, {"Dana", "Dana Lee"}},
       {{"Speaker 2", "Dana Lee"}},
       {"Speaker 1", "Dana Lee", "Speaker 1"}},
  };
  for (const RenameChain& chain : chains) {
    SCOPED_TRACE(chain.name);
    core::Meeting stored;
    stored.id = "m1";
    stored.transcript.segments = {{"Speaker 1", 0, 1, "Hello"}, {"Speaker 2", 1, 2, "Hi"}, {"Speaker 1", 2, 3, "Bye"}};
    stored.speaker_renames = chain.stored_renames;
    core::Meeting shown = stored;
    SpeakerRenameLedger ledger;
    ledger.show(&shown);
    for (const auto& [from, to] : chain.renames) {
      ASSERT_NE(ledger.rename(from, to), nullptr) << from;
      ASSERT_TRUE(ledger.completion(&shown)(true));
      stored.speaker_renames = shown.speaker_renames;  // what the save writes
      EXPECT_EQ(shown_names(stored), shown_names(shown)) << from << " -> " << to;
    }
    EXPECT_EQ(shown.speaker_renames, chain.expected_renames);
    EXPECT_EQ(shown_names(shown), chain.expected_shown);
  }
}

TEST(SpeakerRenameLedgerLifetimeTest, CompletionOutlivingTheLedgerAnswersFalse) {
  core::Meeting meeting = meeting_with_id("m1");
  std::function<bool(bool)> done;
  {
    SpeakerRenameLedger ledger;
    ledger.show(&meeting);
    ASSERT_NE(ledger.rename("Speaker 1", "Dana"), nullptr);
    done = ledger.completion(&meeting);
  }
  EXPECT_FALSE(done(false));
  EXPECT_EQ(meeting.transcript.segments[0].speaker, "Dana");
}

}  // namespace
}  // namespace elvarin::meeting_logic
