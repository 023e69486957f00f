// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "meeting_logic/rename_ledger.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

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
