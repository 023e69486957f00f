// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "meeting_logic/transcript_turns.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace elvarin::meeting_logic {
namespace {

core::Meeting sample_meeting() {
  core::Meeting meeting;
  meeting.transcript.segments = {
      {"Speaker 1", 0, 4, "Budget review first"},
      {"Speaker 2", 65.9, 70, "   "},
      {"Speaker 2", 3725, 3730, "The BUDGET is fine"},
      {"Remote 1", 3800, 3810, "Ünïcode budget Ärger"},
  };
  meeting.speaker_renames = {{"Speaker 2", "Dana"}};
  return meeting;
}

TEST(TranscriptTurnsTest, SkipsBlankSegmentsAndShowsRenamedNames) {
  const auto turns = transcript_turns(sample_meeting());
  const std::vector<TranscriptTurn> expected = {
      {0, "Speaker 1", "00:00", "Budget review first"},
      {2, "Dana", "1:02:05", "The BUDGET is fine"},
      {3, "Remote 1", "1:03:20", "Ünïcode budget Ärger"},
  };
  EXPECT_EQ(turns, expected);
}

TEST(TranscriptTurnsTest, OnlyBlankSegmentsGiveNoTurns) {
  core::Meeting meeting;
  meeting.transcript.segments = {{"You", 0, 1, " "}, {"You", 1, 2, ""}};
  EXPECT_TRUE(transcript_turns(meeting).empty());
}

// Texts with no visible ASCII letter: blank only when every character is a space.
TEST(TranscriptTurnsTest, NonAsciiTextsAreBlankOnlyWhenAllSpace) {
  const std::vector<const char*> texts = {"\u00a0\u3000\t", "\u00a0\u00c4\u00a0", "\u2003",
                                          "\u65e5\u672c",   "\n\r\v\f",           " ~ "};
  core::Meeting meeting;
  // Assigned as stored, past the cleaning a new segment gets.
  for (const char* text : texts) meeting.transcript.segments.emplace_back().text = text;
  std::vector<std::size_t> kept;
  for (const auto& turn : transcript_turns(meeting)) kept.push_back(turn.segment_index);
  EXPECT_EQ(kept, (std::vector<std::size_t>{1, 3, 5}));
}

TEST(FindMatchesTest, IgnoresCaseAndSurroundingBlanks) {
  const auto turns = transcript_turns(sample_meeting());
  const struct {
    const char* query;
    std::vector<std::size_t> matches;
  } rows[] = {
      {"budget", {0, 1, 2}},
      {"  BuDgEt \t", {0, 1, 2}},
      {"fine", {1}},
      {"ärger", {2}},
      {"ÜNÏCODE", {2}},
      {"missing", {}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(find_matches(turns, row.query), row.matches) << row.query;
}

// Matching folds case: a query in capitals ending on a sigma finds it inside
// a word, and "ss" finds "ß", as History's search does.
TEST(FindMatchesTest, MatchesOnCaseFolding) {
  core::Meeting meeting;
  meeting.transcript.segments = {
      {"You", 0, 1, "ΚΟΣΜΟΣ"}, {"You", 1, 2, "ο κόσμος"}, {"You", 2, 3, "Die Straße"}, {"You", 3, 4, "STRASSE"}};
  const auto turns = transcript_turns(meeting);
  const struct {
    const char* query;
    std::vector<std::size_t> matches;
  } rows[] = {
      {"ΚΟΣ", {0}}, {"κοσ", {0}}, {"ΚΌΣ", {1}}, {"ος", {0, 1}}, {"STRASSE", {2, 3}}, {"straße", {2, 3}},
  };
  for (const auto& row : rows) EXPECT_EQ(find_matches(turns, row.query), row.matches) << row.query;
}

TEST(StepMatchTest, WrapsAtBothEnds) {
  EXPECT_EQ(step_match(2, 3, +1), 0);
  EXPECT_EQ(step_match(0, 3, -1), 2);
  EXPECT_EQ(step_match(1, 3, +1), 2);
  EXPECT_EQ(step_match(0, 1, +1), 0);
  EXPECT_EQ(step_match(-1, 0, +1), -1);
}

}  // namespace
}  // namespace elvarin::meeting_logic
