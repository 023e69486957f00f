// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "history_logic/bucket_title.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "history_logic/local_time.h"
#include "history_logic/meeting_datetime.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"

namespace elvarin::history_logic {
namespace {

using namespace std::chrono;
using test_support::ScopedTimeZone;

// Central European time with its real rules, written out so that no zone
// database is needed.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

api::IsoDateTime at(const char* text) {
  const auto parsed = parse_meeting_datetime(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(api::IsoDateTime{});
}

struct HeadingCase {
  const char* name;
  const char* start;
  const char* now;
  const char* heading;
};

void PrintTo(const HeadingCase& c, std::ostream* out) { *out << c.name; }

class HistoryBucketTitle : public ::testing::TestWithParam<HeadingCase> {};

TEST_P(HistoryBucketTitle, CountsCalendarDaysInUtc) {
  const ScopedTimeZone utc("UTC0");
  EXPECT_EQ(history_bucket_title(at(GetParam().start), at(GetParam().now)), GetParam().heading);
}

INSTANTIATE_TEST_SUITE_P(
    Days, HistoryBucketTitle,
    ::testing::Values(
        HeadingCase{"just_before_midnight", "2024-02-09T23:59:00Z", "2024-02-10T00:01:00Z", "Yesterday"},
        HeadingCase{"earlier_today", "2024-02-10T00:00:00Z", "2024-02-10T23:59:59Z", "Today"},
        HeadingCase{"later_today", "2024-02-10T13:00:00Z", "2024-02-10T12:00:00Z", "Today"},
        HeadingCase{"future_day", "2024-03-01T09:00:00Z", "2024-02-10T12:00:00Z", "Today"},
        HeadingCase{"two_days", "2024-02-08T10:00:00Z", "2024-02-10T09:00:00Z", "2 Days Ago · Thu 8 Feb"},
        HeadingCase{"three_days_monday", "2024-02-05T18:00:00Z", "2024-02-08T08:00:00Z", "3 Days Ago · Mon 5 Feb"},
        HeadingCase{"six_days_sunday", "2024-02-04T12:00:00Z", "2024-02-10T12:00:00Z", "6 Days Ago · Sun 4 Feb"},
        HeadingCase{"seven_days", "2024-02-03T12:00:00Z", "2024-02-10T12:00:00Z", "Last Week"},
        HeadingCase{"thirteen_days", "2024-02-07T12:00:00Z", "2024-02-20T12:00:00Z", "Last Week"},
        HeadingCase{"fourteen_days_same_month", "2024-02-06T12:00:00Z", "2024-02-20T12:00:00Z", "Earlier This Month"},
        HeadingCase{"nine_days_previous_month", "2024-01-25T12:00:00Z", "2024-02-03T12:00:00Z", "Last Week"},
        HeadingCase{"previous_month", "2024-01-10T12:00:00Z", "2024-02-03T12:00:00Z", "Earlier"},
        HeadingCase{"same_month_other_year", "2023-02-01T12:00:00Z", "2024-02-20T12:00:00Z", "Earlier"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HistoryBucketTitleZones, OneInstantFallsOnTheZonesOwnDates) {
  const ScopedTimeZone utc("UTC0");
  const api::IsoDateTime start = at("2024-02-10T23:30:00Z");
  const api::IsoDateTime now = at("2024-02-11T10:00:00Z");
  const core::FixedOffsetZone paris_winter(hours{1});
  EXPECT_EQ(history_bucket_title(start, now), "Yesterday");
  EXPECT_EQ(history_bucket_title(start, now, &paris_winter), "Today");
}

TEST(HistoryBucketTitleZones, NaiveStartIsWallTimeOfTheProcessZone) {
  // 22:00 in New York's winter is 03:00 UTC the next day.
  const ScopedTimeZone new_york("EST5EDT,M3.2.0,M11.1.0");
  const api::IsoDateTime start = at("2024-02-10T22:00:00");
  const api::IsoDateTime now = at("2024-02-11T12:00:00Z");
  const core::FixedOffsetZone utc(seconds{0});
  const core::FixedOffsetZone far_west(hours{-10});
  EXPECT_EQ(history_bucket_title(start, now), "Yesterday");
  EXPECT_EQ(history_bucket_title(start, now, &utc), "Today");
  EXPECT_EQ(history_bucket_title(start, now, &far_west), "Yesterday");
}

TEST(HistoryClockStamp, ChangesWithDateOffsetAndZone) {
  const ScopedTimeZone central(kCentralEurope);
  // The spring change in 2024: 01:00 UTC on 31 March.
  const HistoryClockStamp winter = history_clock_stamp(at("2024-03-31T00:30:00Z"));
  const HistoryClockStamp summer = history_clock_stamp(at("2024-03-31T01:30:00Z"));
  EXPECT_EQ(winter, history_clock_stamp(at("2024-03-31T00:59:59Z")));
  EXPECT_EQ(winter.date, year{2024} / March / 31);
  EXPECT_EQ(winter.date, summer.date);
  EXPECT_EQ(winter.utc_offset, hours{1});
  EXPECT_EQ(summer.utc_offset, hours{2});
  EXPECT_EQ(winter.identity.abbreviation, "CET");
  EXPECT_EQ(summer.identity.abbreviation, "CEST");
  EXPECT_NE(winter, summer);

  EXPECT_NE(history_clock_stamp(at("2024-03-29T22:59:00Z")), history_clock_stamp(at("2024-03-29T23:01:00Z")));

  const core::FixedOffsetZone fixed(hours{1});
  const HistoryClockStamp given = history_clock_stamp(at("2024-03-31T00:30:00Z"), &fixed);
  EXPECT_EQ(given.identity.text, "UTC+01:00");
  EXPECT_EQ(given.utc_offset, winter.utc_offset);
  EXPECT_NE(given, winter);  // another zone, though it agrees on the offset
}

TEST(HistoryClockStamp, SystemZoneCarriesItsNames) {
  const api::IsoDateTime now = at("2024-07-01T12:00:00Z");
  HistoryClockStamp central;
  {
    const ScopedTimeZone zone(kCentralEurope);
    central = history_clock_stamp(now, nullptr, true);
    EXPECT_EQ(central.identity.standard_name, "CET");
    EXPECT_EQ(central.identity.daylight_name, "CEST");
    EXPECT_EQ(central.identity.has_daylight_saving, true);
    EXPECT_EQ(history_clock_stamp(now).identity.standard_name, std::nullopt);
  }
  const ScopedTimeZone eastern("EET-2EEST,M3.5.0/3,M10.5.0/4");
  EXPECT_NE(history_clock_stamp(now, nullptr, true), central);
}

TEST(HistoryNow, IsTheClocksInstantInTheProcessZone) {
  const ScopedTimeZone new_york("EST5EDT,M3.2.0,M11.1.0");
  const test_support::FakeWallClock clock(sys_days{year{2024} / 2 / 11} + hours{3} + milliseconds{250});
  const api::IsoDateTime now = history_now(clock);
  EXPECT_EQ(now.year, 2024);
  EXPECT_EQ(now.month, 2);
  EXPECT_EQ(now.day, 10);
  EXPECT_EQ(now.hour, 22);
  EXPECT_EQ(now.minute, 0);
  EXPECT_EQ(now.fraction, milliseconds{250});
  EXPECT_EQ(now.offset, hours{-5});
  EXPECT_EQ(now.instant(), sys_days{year{2024} / 2 / 11} + hours{3});
}

}  // namespace
}  // namespace elvarin::history_logic
