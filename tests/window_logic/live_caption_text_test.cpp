// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/live_caption_text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include "support/scoped_time_zone.h"

namespace elvarin::window_logic {
namespace {

// Tests the text shown for live captions: turn stamps, the formatted transcript, the activity pill
// and the dialog's placeholder and status lines. Segments built by this helper go through
// format_live_transcript, which stamps each turn with its offset, or with the time of day once a
// capture start is given. Tests that use a capture start with a zone first fix the process time
// zone, since the stamp is read in local time.
core::Segment segment(std::string speaker, double start, std::string text) {
  core::Segment made;
  made.speaker = std::move(speaker);
  made.start = start;
  made.end = start + 1;
  made.text = std::move(text);
  return made;
}

TEST(LiveOffsetStamp, RoundsHalvesToEvenAndSwitchesToHoursAtOneHour) {
  const struct {
    // Rounding comes before the split into fields: 599.6 becomes 600 and reads 10:00, while 3599.4
    // becomes 3599 and stays below the hour form. 3909 is 3600 + 5 * 60 + 9, hence 1:05:09.
    // Negative and NaN offsets read as zero.
    double seconds;
    const char* stamp;
  } cases[] = {{2.5, "0:02"},    {3.5, "0:04"},     {42, "0:42"},      {-5, "0:00"},     {std::nan(""), "0:00"},
               {599.6, "10:00"}, {3599.4, "59:59"}, {3600, "1:00:00"}, {3909, "1:05:09"}};
  for (const auto& c : cases) EXPECT_EQ(live_offset_stamp(c.seconds), c.stamp) << c.seconds;
}

TEST(FormatLiveTranscript, SkipsBlankTurnsNamesMissingSpeakersAndSeparatesBlocks) {
  // Names and text are trimmed. Ben's turn has only spaces and vanishes along with its separator,
  // while a blank speaker keeps its turn under the name "Speaker".
  const std::vector<core::Segment> segments = {segment("  Ana ", 42, " Hello there "), segment("Ben", 50, "   "),
                                               segment(" ", 3909, "Later")};
  EXPECT_EQ(format_live_transcript(segments), "[0:42] Ana\nHello there\n\n[1:05:09] Speaker\nLater");
  EXPECT_EQ(format_live_transcript({}), "");
}

TEST(FormatLiveTranscript, StampsWallClockTimesWithACaptureStart) {
  test_support::ScopedTimeZone zone("UTC0");
  // 2026-03-01 12:47:30 UTC; a turn at 45 s is 12:48.
  const LiveCaptureStart start{std::chrono::sys_seconds(std::chrono::seconds(1772369250)), true};
  EXPECT_EQ(format_live_transcript({segment("Ana", 45, "Hi")}, start), "[12:48 PM] Ana\nHi");
  // A formatter passed by the caller replaces the default 12-hour form and receives only the hour
  // and minute, so seconds are dropped.
  const auto twenty_four = [](int hour, int minute) { return fmt::format("{:02}:{:02}", hour, minute); };
  EXPECT_EQ(format_live_transcript({segment("Ana", -3, "Hi")}, start, twenty_four), "[12:47] Ana\nHi");
}

TEST(FormatLiveTranscript, ADaylightSavingJumpShowsTheZonesOwnReading) {
  // Central Europe on 29 March 2026: 02:00 local becomes 03:00.
  test_support::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // 01:58 CET is 00:58 UTC.
  const LiveCaptureStart start{std::chrono::sys_days(std::chrono::year(2026) / 3 / 29) + std::chrono::minutes(58),
                               true};
  const auto twenty_four = [](int hour, int minute) { return fmt::format("{:02}:{:02}", hour, minute); };
  // 150 s after 00:58 UTC is 01:00:30 UTC, already summer time, so the local reading is 03:00.
  // Adding the seconds to the local 01:58 would give 02:00, an hour that does not exist that day.
  EXPECT_EQ(format_live_transcript({segment("Ana", 150, "Hi")}, start, twenty_four), "[03:00] Ana\nHi");
  // A start without a zone adds the seconds to the local reading as it is.
  const LiveCaptureStart naive{std::chrono::sys_days(std::chrono::year(2026) / 3 / 29) + std::chrono::minutes(118),
                               false};
  // Here the 118 minutes are the local reading 01:58 itself, and 150 s more gives 02:00:30 with no
  // zone rule applied.
  EXPECT_EQ(format_live_transcript({segment("Ana", 150, "Hi")}, naive, twenty_four), "[02:00] Ana\nHi");
}

TEST(TwelveHourTime, PadsMinutesOnly) {
  // Hours 0 and 12 both print as 12; only the suffix tells them apart.
  EXPECT_EQ(twelve_hour_time(0, 5), "12:05 AM");
  EXPECT_EQ(twelve_hour_time(12, 0), "12:00 PM");
  EXPECT_EQ(twelve_hour_time(14, 47), "2:47 PM");
}

TEST(LiveActivityPill, ListensWithinThreeSecondsWaitsAfterThirty) {
  const struct {
    bool recording;
    const char* state;
    std::optional<double> last;
    double now;
    // Empty means that no pill is shown.
    std::optional<std::string_view> shown;
  } cases[] = {
      {true, "live", 100.0, 103.0, "listening"},     {true, "live", 100.0, 110.0, std::nullopt},
      {true, "live", 100.0, 135.0, "waiting"},       {true, "live", std::nullopt, 29.0, std::nullopt},
      {true, "live", std::nullopt, 30.0, "waiting"}, {true, "reconnecting", 100.0, 101.0, std::nullopt},
      {false, "live", 100.0, 101.0, std::nullopt},
  };
  for (const auto& c : cases) {
    // The 0.0 is the moment waiting is counted from when there has been no last activity: 29 s
    // shows nothing and 30 s shows "waiting". With activity at 100, a gap of 3 still listens, 10
    // shows nothing and 35 waits.
    EXPECT_EQ(live_activity_pill_state(c.recording, c.state, c.last, 0.0, c.now), c.shown) << c.state << c.now;
  }
}

TEST(LiveDialogTexts, FirstMatchingFactWins) {
  LiveDialogFacts facts;
  facts.recording = true;
  facts.live_state = "live";
  EXPECT_EQ(live_dialog_placeholder(facts), kLiveListeningText);
  EXPECT_TRUE(live_dialog_status(facts).starts_with("LIVE ·"));
  facts.live_state = "reconnecting";
  // Recording is still set, yet the interruption takes over the placeholder.
  facts.capture_interrupted = true;
  EXPECT_EQ(live_dialog_placeholder(facts), kLiveMicrophoneInterruptedText);
  // Outranks the interruption and the reconnecting state that are still set.
  facts.session_lost = true;
  EXPECT_EQ(live_dialog_status(facts), kLiveSignInText);
  // Starts from empty facts again, because the ones set above would win over the stop outcome.
  facts = {};
  facts.stop_outcome = "recovery";
  EXPECT_EQ(live_dialog_placeholder(facts), kLiveStoppedText);
  EXPECT_EQ(live_dialog_status(facts), kLiveKeptRecordingText);
  facts.stop_outcome = "finished";
  EXPECT_EQ(live_dialog_status(facts), "Transcript and notes are ready.");
  facts = {};
  facts.live_state = "sealed";
  EXPECT_EQ(live_dialog_status(facts), kLiveSealedText);
}

}  // namespace
}  // namespace elvarin::window_logic
