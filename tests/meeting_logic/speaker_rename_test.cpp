// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "meeting_logic/speaker_rename.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace elvarin::meeting_logic {
namespace {

std::vector<std::string> speakers_of(const core::Meeting& meeting) {
  std::vector<std::string> out;
  for (const auto& segment : meeting.transcript.segments) out.push_back(segment.speaker);
  return out;
}

class SpeakerRenameTest : public ::testing::Test {
 protected:
  SpeakerRenameTest() {
    meeting.id = "m1";
    meeting.transcript.segments = {
        {"Speaker 1", 0, 1, "Hello"},
        {"Speaker 2", 1, 2, "Hi"},
        {"Speaker 1", 2, 3, "How are you"},
    };
  }
  core::Meeting meeting;
};

TEST_F(SpeakerRenameTest, RelabelsEverySegmentAndRecordsTheDiarisedLabel) {
  core::Meeting& same = apply_speaker_rename(meeting, "Speaker 1", "  Dana  ");
  EXPECT_EQ(&same, &meeting);
  EXPECT_EQ(speakers_of(meeting), (std::vector<std::string>{"Dana", "Speaker 2", "Dana"}));
  EXPECT_EQ(meeting.speaker_renames, (std::map<std::string, std::string>{{"Speaker 1", "Dana"}}));
}

TEST_F(SpeakerRenameTest, LabelHeldByTheMeetingItselfIsSafe) {
  apply_speaker_rename(meeting, meeting.transcript.segments.front().speaker, "Dana");
  EXPECT_EQ(speakers_of(meeting), (std::vector<std::string>{"Dana", "Speaker 2", "Dana"}));
  apply_speaker_rename(meeting, meeting.speaker_renames.begin()->second, meeting.transcript.segments[1].speaker);
  EXPECT_EQ(meeting.speaker_renames, (std::map<std::string, std::string>{{"Speaker 1", "Speaker 2"}}));
}

TEST_F(SpeakerRenameTest, ChainedRenamesKeepOneEntryPerDiarisedLabel) {
  apply_speaker_rename(meeting, "Speaker 2", "Dana");
  apply_speaker_rename(meeting, "Dana", "Dana Lee");
  EXPECT_EQ(meeting.speaker_renames, (std::map<std::string, std::string>{{"Speaker 2", "Dana Lee"}}));
  EXPECT_EQ(speakers_of(meeting), (std::vector<std::string>{"Speaker 1", "Dana Lee", "Speaker 1"}));
}

TEST_F(SpeakerRenameTest, EveryEntryShowingTheOldNameAndAnUnmappedStoredLabelTakeTheNewName) {
  // Speaker 1 and Speaker 2 were merged under Dana, and the transcription
  // itself named a third voice Dana.
  meeting.transcript.segments.push_back({"Dana", 3, 4, "Me too"});
  meeting.speaker_renames = {{"Speaker 1", "Dana"}, {"Speaker 2", "Dana"}, {"Speaker 3", "Ann"}};
  const std::vector<std::string> stored = speakers_of(meeting);
  apply_speaker_rename(meeting, "Dana", "Dana Lee", stored);
  EXPECT_EQ(meeting.speaker_renames,
            (std::map<std::string, std::string>{
                {"Dana", "Dana Lee"}, {"Speaker 1", "Dana Lee"}, {"Speaker 2", "Dana Lee"}, {"Speaker 3", "Ann"}}));

  EXPECT_EQ(speakers_of(meeting), (std::vector<std::string>{"Speaker 1", "Speaker 2", "Speaker 1", "Dana Lee"}));

  // A label the map shows as another name keeps it, turns and entry alike.
  meeting.speaker_renames = {{"Speaker 1", "Speaker 2"}, {"Speaker 2", "Bo"}};
  apply_speaker_rename(meeting, "Speaker 2", "Cy", stored);
  EXPECT_EQ(meeting.speaker_renames, (std::map<std::string, std::string>{{"Speaker 1", "Cy"}, {"Speaker 2", "Bo"}}));
  EXPECT_EQ(speakers_of(meeting), (std::vector<std::string>{"Speaker 1", "Speaker 2", "Speaker 1", "Dana Lee"}));
}

TEST_F(SpeakerRenameTest, BlankOrUnchangedNameChangesNothing) {
  const core::Meeting before = meeting;
  for (const char* name : {"", "   ", "\t\n", "Speaker 1", " Speaker 1 "}) {
    apply_speaker_rename(meeting, "Speaker 1", name);
    EXPECT_EQ(meeting, before) << '"' << name << '"';
  }
}

TEST_F(SpeakerRenameTest, CaptureCopiesOnlyTheRenamedLabelsSegments) {
  meeting.speaker_renames = {{"Speaker 3", "Ann"}};
  const SpeakerRenameCapture capture = capture_speaker_rename(meeting, "Speaker 1");
  EXPECT_EQ(capture.meeting_id, "m1");
  EXPECT_EQ(capture.speaker_renames, meeting.speaker_renames);
  EXPECT_EQ(capture.segment_speakers, (std::map<std::size_t, std::string>{{0, "Speaker 1"}, {2, "Speaker 1"}}));
  meeting.speaker_renames.clear();  // the capture holds its own copy
  EXPECT_EQ(capture.speaker_renames.size(), 1u);
}

TEST_F(SpeakerRenameTest, RevertRestoresExactlyWhatTheRenameChanged) {
  meeting.speaker_renames = {{"Speaker 3", "Ann"}};
  const core::Meeting before = meeting;
  const auto capture = capture_speaker_rename(meeting, "Speaker 1");
  apply_speaker_rename(meeting, "Speaker 1", "Dana");
  ASSERT_NE(meeting, before);
  EXPECT_TRUE(revert_speaker_rename(meeting, capture));
  EXPECT_EQ(meeting, before);
}

TEST_F(SpeakerRenameTest, RevertRefusesAnotherMeetingOrSegmentsThatNoLongerFit) {
  const auto capture = capture_speaker_rename(meeting, "Speaker 1");
  apply_speaker_rename(meeting, "Speaker 1", "Dana");

  core::Meeting other = meeting;
  other.id = "m2";
  const core::Meeting other_before = other;
  EXPECT_FALSE(revert_speaker_rename(other, capture));
  EXPECT_EQ(other, other_before);

  meeting.transcript.segments.pop_back();  // captured index 2 is gone
  const core::Meeting shrunk = meeting;
  EXPECT_FALSE(revert_speaker_rename(meeting, capture));
  EXPECT_EQ(meeting, shrunk);  // refused as a whole, not applied in part
}

}  // namespace
}  // namespace elvarin::meeting_logic
