// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "meeting_logic/timestamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace elvarin::meeting_logic {
namespace {

TEST(FormatTimestampTest, MinutesBelowAnHourHoursFromOne) {
  const struct {
    double seconds;
    const char* text;
  } rows[] = {
      {0, "00:00"},      {65.9, "01:05"},     {59.999, "00:59"}, {3599.9, "59:59"}, {3600, "1:00:00"},
      {3725, "1:02:05"}, {36000, "10:00:00"}, {-5, "00:00"},     {-0.5, "00:00"},   {std::nan(""), "00:00"},
  };
  for (const auto& row : rows) EXPECT_EQ(format_timestamp(row.seconds), row.text) << row.seconds;
}

TEST(FormatTimestampTest, StaysDefinedForHugeReadings) {
  EXPECT_FALSE(format_timestamp(std::numeric_limits<double>::infinity()).empty());
  EXPECT_FALSE(format_timestamp(std::numeric_limits<double>::max()).empty());
}

}  // namespace
}  // namespace elvarin::meeting_logic
