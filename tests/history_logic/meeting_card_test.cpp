// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "history_logic/meeting_card.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/unicode.h"
#include "history_logic/meeting_datetime.h"
#include "support/scoped_time_zone.h"

namespace elvarin::history_logic {
namespace {

using test_support::ScopedTimeZone;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

core::Meeting meeting_at(std::string started_at, std::string ended_at, double duration = 0.0,
                         std::vector<double> segment_ends = {}) {
  core::Meeting meeting;
  meeting.id = "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01";
  meeting.title = "Weekly sync";
  meeting.started_at = std::move(started_at);
  meeting.ended_at = std::move(ended_at);
  meeting.transcript.duration = duration;
  for (const double end : segment_ends) meeting.transcript.segments.emplace_back("", 0.0, end, "words");
  return meeting;
}

struct DurationCase {
  const char* name;
  double seconds;
  const char* text;
};

void PrintTo(const DurationCase& c, std::ostream* out) { *out << c.name; }

class CardDurationText : public ::testing::TestWithParam<DurationCase> {};

TEST_P(CardDurationText, RoundsTiesToEvenAndDropsSecondsFromAMinute) {
  EXPECT_EQ(card_duration_text(GetParam().seconds), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Seconds, CardDurationText,
    ::testing::Values(DurationCase{"under_half_second", 0.4, "1 s"}, DurationCase{"tie_down_to_even", 2.5, "2 s"},
                      DurationCase{"tie_up_to_even", 3.5, "4 s"}, DurationCase{"below_a_minute", 59.4, "59 s"},
                      DurationCase{"tie_to_a_minute", 59.5, "1 min"}, DurationCase{"seconds_dropped", 119.0, "1 min"},
                      DurationCase{"last_minute_of_hour", 3599.0, "59 min"},
                      DurationCase{"one_hour", 3600.0, "1 h 00 min"},
                      DurationCase{"hour_and_minute", 3661.0, "1 h 01 min"},
                      DurationCase{"many_hours", 100.0 * 3600 + 45 * 60, "100 h 45 min"}),
    [](const auto& info) { return std::string(info.param.name); });

struct MetaCase {
  const char* name;
  core::Meeting meeting;
  const char* meta;
};

void PrintTo(const MetaCase& c, std::ostream* out) { *out << c.name; }

class CardMetaLine : public ::testing::TestWithParam<MetaCase> {};

TEST_P(CardMetaLine, TakesTheFirstUsableDuration) {
  const ScopedTimeZone utc("UTC0");
  EXPECT_EQ(meeting_card_fields(GetParam().meeting).meta, GetParam().meta);
}

INSTANTIATE_TEST_SUITE_P(
    Chain, CardMetaLine,
    ::testing::Values(
        MetaCase{"end_minus_start", meeting_at("2024-02-05T09:07:00Z", "2024-02-05T09:07:00.4Z", 99.0),
                 "Feb 5, 2024 · 09:07 · 1 s"},
        MetaCase{"offsets_differ", meeting_at("2024-02-05T10:00:00+01:00", "2024-02-05T09:30:00Z", 5.0),
                 "Feb 5, 2024 · 09:00 · 30 min"},
        MetaCase{"end_before_start", meeting_at("2024-02-05T09:07:00Z", "2024-02-05T09:00:00Z", 42.0),
                 "Feb 5, 2024 · 09:07 · 42 s"},
        MetaCase{"infinite_duration", meeting_at("2024-02-05T09:07:00Z", "", kInf, {10.0, 30.4, kNaN, kInf}),
                 "Feb 5, 2024 · 09:07 · 30 s"},
        MetaCase{"mixed_pair_skipped", meeting_at("2024-02-05T09:07:00Z", "2024-02-05T10:07:00", 90.0),
                 "Feb 5, 2024 · 09:07 · 1 min"},
        MetaCase{"naive_pair", meeting_at("2024-02-05T09:07:00", "2024-02-05T10:08:01"),
                 "Feb 5, 2024 · 09:07 · 1 h 01 min"},
        MetaCase{"date_only_start", meeting_at("2024-02-05", "2024-02-05T00:01:00"), "Feb 5, 2024 · 00:00 · 1 min"},
        MetaCase{"unreadable_start", meeting_at("yesterday", "2024-02-05T10:00:00Z", 0.0, {12.0}), "12 s"},
        MetaCase{"nothing_known", meeting_at("", "", -3.0, {-1.0, 0.0}), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CardDate, AwareStartIsShownInTheProcessZoneNaiveAsItReads) {
  const ScopedTimeZone new_york("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(meeting_card_fields(meeting_at("2024-02-05T03:07:00Z", "")).meta, "Feb 4, 2024 · 22:07");
  EXPECT_EQ(meeting_card_fields(meeting_at("2024-02-05T03:07:00", "")).meta, "Feb 5, 2024 · 03:07");
}

TEST(CardFields, TitleFallsBackAndParticipantsCountOnce) {
  const ScopedTimeZone utc("UTC0");
  core::Meeting meeting = meeting_at("", "");
  meeting.title.clear();
  meeting.transcript.segments = {{"A", 0, 1, "hi"}, {"B", 1, 2, "hello"}, {"A", 2, 3, "bye"}, {"", 3, 4, "noise"}};
  meeting.speaker_renames = {{"B", "A"}};
  meeting.notes = core::Notes{};  // notes without participants: the speakers count
  const MeetingCardFields card = meeting_card_fields(meeting);
  EXPECT_EQ(card.title, "Untitled Meeting");
  EXPECT_EQ(card.meta, "4 s · 1 participant");
  EXPECT_EQ(card.preview, "");

  meeting.speaker_renames.clear();
  EXPECT_EQ(meeting_card_fields(meeting).meta, "4 s · 2 participants");

  meeting.notes->participants = {"Ana", "Ben", "Ana", "ana"};
  EXPECT_EQ(meeting_card_fields(meeting).meta, "4 s · 3 participants");
}

// Notes that name fewer people than spoke do not lower the count: the
// larger of the names and the voices (both after renames) stands.
TEST(CardFields, ParticipantsAreNeverFewerThanTheVoices) {
  const ScopedTimeZone utc("UTC0");
  core::Meeting meeting = meeting_at("", "");
  meeting.transcript.segments = {{"You", 0, 1, "hi"}, {"Remote", 1, 4, "hello"}};
  const struct {
    const char* name;
    std::vector<std::string> participants;
    std::map<std::string, std::string> renames;
    const char* meta;
  } rows[] = {
      {"notes_name_one_of_two_voices", {"S1"}, {}, "4 s · 2 participants"},
      {"notes_name_more_than_spoke", {"Ana", "Ben", "Cy"}, {}, "4 s · 3 participants"},
      {"renamed_label_in_notes_counts_once", {"S1", "S2", "S3"}, {{"S2", "S1"}}, "4 s · 2 participants"},
      {"two_voices_renamed_to_one", {}, {{"Remote", "You"}}, "4 s · 1 participant"},
  };
  for (const auto& row : rows) {
    meeting.notes = core::Notes{};
    meeting.notes->participants = row.participants;
    meeting.speaker_renames = row.renames;
    EXPECT_EQ(meeting_card_fields(meeting).meta, row.meta) << row.name;
  }
}

TEST(CardPreview, CollapsesWhiteSpaceAndCutsByCodePoints) {
  EXPECT_EQ(summary_preview("  First line\n\n second\tline \u2028 end  "), "First line second line end");
  EXPECT_EQ(summary_preview(" \n\t "), "");

  const std::string exactly(140, 'a');
  EXPECT_EQ(summary_preview(exactly), exactly);
  EXPECT_EQ(summary_preview(std::string(141, 'a')), std::string(139, 'a') + "…");

  std::string accented;
  for (int i = 0; i < 141; ++i) accented += "é";
  const std::string cut = summary_preview(accented);
  EXPECT_EQ(core::unicode::length(cut), 140u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "…");

  // The cut never leaves a space before the ellipsis.
  EXPECT_EQ(summary_preview(std::string(138, 'a') + " bbbb"), std::string(138, 'a') + "…");

  core::Meeting meeting = meeting_at("", "");
  meeting.notes = core::Notes{};
  meeting.notes->summary = "Agreed on\nthe plan.";
  EXPECT_EQ(meeting_card_fields(meeting).preview, "Agreed on the plan.");
}

TEST(MeetingDatetime, ParsesDatesAndDateTimesOnly) {
  const auto date = parse_meeting_datetime("2024-02-05");
  ASSERT_TRUE(date);
  EXPECT_EQ(date->hour, 0);
  EXPECT_FALSE(date->offset);

  const auto aware = parse_meeting_datetime("2024-02-05T09:07:00.123+01:00");
  ASSERT_TRUE(aware);
  EXPECT_EQ(aware->offset, std::chrono::hours{1});
  EXPECT_EQ(aware->fraction, std::chrono::milliseconds{123});

  const auto naive = parse_meeting_datetime("2024-02-05T09:07:00");
  ASSERT_TRUE(naive);
  EXPECT_FALSE(naive->offset);

  for (const char* unreadable : {"", "nonsense", "2024-02-30", "2024-13-01T00:00:00", "05/02/2024"}) {
    EXPECT_FALSE(parse_meeting_datetime(unreadable)) << unreadable;
  }
  EXPECT_FALSE(parse_meeting_datetime(std::nullopt));
}

TEST(MeetingDatetime, LatestPositiveSegmentEnd) {
  EXPECT_EQ(maximum_positive_segment_end({}), std::nullopt);
  const std::vector<core::Segment> none = {{"A", 0, -1, "x"}, {"A", 0, 0, "x"}, {"A", 0, kNaN, "x"}};
  EXPECT_EQ(maximum_positive_segment_end(none), std::nullopt);
  const std::vector<core::Segment> some = {{"A", 0, 4.5, "x"}, {"A", 0, kInf, "x"}, {"A", 0, 2.0, "x"}};
  EXPECT_EQ(maximum_positive_segment_end(some), 4.5);
}

}  // namespace
}  // namespace elvarin::history_logic
