// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/clock_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "support/fake_clock.h"

namespace elvarin::window_logic {
namespace {

using namespace std::chrono_literals;

// Checks how times become text and how text becomes a local reading. Elapsed seconds and the
// current UTC time are formatted as strings, while local_datetime parses ISO text and moves it
// into a given zone. FakeWallClock and FixedOffsetZone supply the time and the offset, so the
// results do not depend on the machine's clock or zone.
TEST(FormatElapsedTest, TruncatesToWholeSeconds) {
  const struct {
    double seconds;
    const char* text;
  } rows[] = {
      {0, "00:00:00"},      {59.99, "00:00:59"},   {60, "00:01:00"}, {3725.9, "01:02:05"},       {86399, "23:59:59"},
      {359999, "99:59:59"}, {360000, "100:00:00"}, {-3, "00:00:00"}, {std::nan(""), "00:00:00"},
  };
  // Fractions are cut, not rounded: 3725.9 is 1 h 2 min 5.9 s and gives 01:02:05. Hours grow past
  // two digits, and negative or NaN input reads as zero.
  for (const auto& row : rows) EXPECT_EQ(format_elapsed(row.seconds), row.text) << row.seconds;
}

TEST(FormatElapsedTest, StaysDefinedForHugeReadings) {
  // Converting a double that does not fit an integer type is undefined in C++, so such values need
  // handling before the cast. Only the presence of some text is required here.
  EXPECT_FALSE(format_elapsed(std::numeric_limits<double>::infinity()).empty());
  EXPECT_FALSE(format_elapsed(std::numeric_limits<double>::max()).empty());
}

TEST(NowIsoTest, WholeSecondsInUtc) {
  test_support::FakeWallClock clock;
  // The 890 ms must vanish without rounding the seconds up to 8.
  clock.set(std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + 5h + 6min + 7s + 890ms);
  EXPECT_EQ(now_iso(clock), "2026-03-04T05:06:07+00:00");
}

struct Reading {
  int year, month, day, hour, minute, second;
  // Empty when the text named no zone.
  std::optional<std::chrono::seconds> offset;
};

void expect_reading(const std::optional<api::IsoDateTime>& actual, const Reading& expected) {
  // Stops this helper before the dereferences below; the calling test itself carries on.
  ASSERT_TRUE(actual);
  EXPECT_EQ(actual->year, expected.year);
  EXPECT_EQ(actual->month, expected.month);
  EXPECT_EQ(actual->day, expected.day);
  EXPECT_EQ(actual->hour, expected.hour);
  EXPECT_EQ(actual->minute, expected.minute);
  EXPECT_EQ(actual->second, expected.second);
  EXPECT_EQ(actual->offset, expected.offset);
}

TEST(LocalDateTimeTest, ZonedInstantsMoveToTheLocalZone) {
  const core::FixedOffsetZone berlin(1h);
  // The same instant written two ways gives the same local reading.
  expect_reading(local_datetime("2026-01-31T23:30:00Z", berlin), {2026, 2, 1, 0, 30, 0, 1h});
  // 01:30 at +02:00 is 23:30 UTC on 31 January; one hour more crosses into 1 February.
  expect_reading(local_datetime("2026-02-01T01:30:00+02:00", berlin), {2026, 2, 1, 0, 30, 0, 1h});
  const auto with_fraction = local_datetime("2026-01-01T00:00:00.250+00:00", berlin);
  ASSERT_TRUE(with_fraction);
  EXPECT_EQ(with_fraction->fraction, 250ms);
}

TEST(LocalDateTimeTest, NaiveReadingsStayAsWritten) {
  const core::FixedOffsetZone zone(-5h);
  // Without an offset in the text there is no instant to convert, so the -5 h zone changes
  // nothing.
  expect_reading(local_datetime("2026-07-04T09:15:30", zone), {2026, 7, 4, 9, 15, 30, std::nullopt});
}

TEST(LocalDateTimeTest, UnreadableTextIsAbsent) {
  const core::FixedOffsetZone zone(0s);
  for (const char* text : {"", "   ", "yesterday", "2026-02-30T00:00:00Z", "2026-01-01"}) {
    EXPECT_FALSE(local_datetime(text, zone)) << text;
  }
  EXPECT_FALSE(local_datetime(std::nullopt, zone));
}

TEST(LocalDateTimeTest, AResultOutsideTheCalendarIsAbsent) {
  // Both inputs are valid; only the shift leaves years 1 to 9999, back into year 0 here and on
  // into year 10000 below.
  EXPECT_FALSE(local_datetime("0001-01-01T00:30:00+00:00", core::FixedOffsetZone(-1h)));
  EXPECT_FALSE(local_datetime("9999-12-31T23:30:00+00:00", core::FixedOffsetZone(1h)));
}

}  // namespace
}  // namespace elvarin::window_logic
