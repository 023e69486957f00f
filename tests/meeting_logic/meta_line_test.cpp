// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "meeting_logic/meta_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ostream>
#include <string>

namespace elvarin::meeting_logic {
namespace {

struct MetaCase {
  const char* name;
  const char* started_at;
  const char* ended_at;
  double transcript_duration;
  const char* line;
};

void PrintTo(const MetaCase& row, std::ostream* os) { *os << row.name; }

class MeetingMetaLineTest : public ::testing::TestWithParam<MetaCase> {};

TEST_P(MeetingMetaLineTest, BuildsTheCaption) {
  const MetaCase& row = GetParam();
  core::Meeting meeting;
  meeting.started_at = row.started_at;
  meeting.ended_at = row.ended_at;
  meeting.transcript.duration = row.transcript_duration;
  const core::FixedOffsetZone zone(std::chrono::hours{2});
  EXPECT_EQ(meeting_meta_line(meeting, zone), row.line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeetingMetaLineTest,
    ::testing::Values(
        MetaCase{"NaiveTimes", "2026-03-05T14:07:00", "2026-03-05T15:09:30", 0, "March 5, 2026 · 14:07 · 1 h 02 min"},
        MetaCase{"EqualTimesIgnoreTranscript", "2026-03-05T14:07:00", "2026-03-05T14:07:00", 99,
                 "March 5, 2026 · 14:07 · 0 s"},
        MetaCase{"EndBeforeStartUsesTranscript", "2026-03-05T14:07:00", "2026-03-05T14:00:00", 125.0,
                 "March 5, 2026 · 14:07 · 2 min"},
        MetaCase{"UnparsableStart", "yesterday", "2026-03-05T14:00:00", 42.4, "42 s"},
        MetaCase{"ZonedStartMovesToTheZone", "2026-12-31T23:30:00Z", "2027-01-01T00:30:00+00:00", 0,
                 "January 1, 2027 · 01:30 · 1 h 00 min"},
        MetaCase{"NaiveAgainstZonedHasNoSpan", "2026-03-05T14:07:00", "2026-03-05T15:07:00Z", 30,
                 "March 5, 2026 · 14:07 · 30 s"},
        MetaCase{"FractionsCount", "2026-03-05T14:07:00.250", "2026-03-05T14:07:58.750", 0,
                 "March 5, 2026 · 14:07 · 58 s"},
        MetaCase{"TieGoesToEvenUp", "2026-03-05T14:07:00", "2026-03-05T14:07:59.5", 0, "March 5, 2026 · 14:07 · 1 min"},
        MetaCase{"ExactlyAnHour", "", "", 3600, "1 h 00 min"}, MetaCase{"JustUnderTwoMinutes", "", "", 119, "1 min"},
        MetaCase{"RoundsBeforeMinutes", "", "", 59.6, "1 min"}, MetaCase{"NothingKnown", "", "", 0, ""},
        MetaCase{"NotANumberDuration", "", "", std::nan(""), ""},
        MetaCase{"StartOnly", "2026-07-09T08:05:00", "", 0, "July 9, 2026 · 08:05"}),
    [](const ::testing::TestParamInfo<MetaCase>& info) { return std::string(info.param.name); });

TEST(MeetingHasTranscriptTest, NeedsALetterOrDigit) {
  core::Meeting meeting;
  EXPECT_FALSE(meeting_has_transcript(meeting));
  meeting.transcript.segments = {{"You", 0, 1, "..."}, {"You", 1, 2, " ?! "}};
  EXPECT_FALSE(meeting_has_transcript(meeting));
  meeting.transcript.segments.push_back({"You", 2, 3, "— 7 —"});
  EXPECT_TRUE(meeting_has_transcript(meeting));
  meeting.transcript.segments = {{"You", 0, 1, "Ünï"}};
  EXPECT_TRUE(meeting_has_transcript(meeting));
}

}  // namespace
}  // namespace elvarin::meeting_logic
