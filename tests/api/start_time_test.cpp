// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/start_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "support/scoped_time_zone.h"

namespace elvarin::api {
namespace {

using test_support::ScopedTimeZone;

// Runs normalize_timestamp under a chosen local time zone and compares the exact text that comes
// back. A date-time without an offset gains the zone's offset for that wall time, and other input
// returns unchanged. Each case holds the zone, the input and the expected text.
struct StartTimeCase {
  const char* zone;
  const char* input;
  const char* expected;
};
// GoogleTest finds this overload by argument lookup; without it a failing case would be shown as
// raw bytes.
void PrintTo(const StartTimeCase& c, std::ostream* out) { *out << c.zone << " " << c.input; }

class NormalizeTimestampTest : public ::testing::TestWithParam<StartTimeCase> {};

TEST_P(NormalizeTimestampTest, NaiveTimesGainTheLocalOffset) {
  const auto& c = GetParam();
  // The zone has to be in place before the call below, because the result depends on the local
  // zone.
  ScopedTimeZone zone(c.zone);
  EXPECT_EQ(normalize_timestamp(c.input), c.expected) << c.zone << " " << c.input;
}

// Separator and precision survive: "2024-01-15 10:00" keeps its space and gains no seconds. In the
// skipped hour, 02:30+01:00 is 01:30 UTC, where +02:00 would give 00:30. In the repeated hour,
// 02:30+02:00 is 00:30 UTC, an hour before the other reading.
INSTANTIATE_TEST_SUITE_P(
    Times, NormalizeTimestampTest,
    ::testing::Values(StartTimeCase{"Europe/Berlin", "2024-01-15T10:00:00", "2024-01-15T10:00:00+01:00"},
                      StartTimeCase{"Europe/Berlin", "2024-07-15T10:00:00.250", "2024-07-15T10:00:00.250+02:00"},
                      StartTimeCase{"America/New_York", "2024-01-15 10:00", "2024-01-15 10:00-05:00"},
                      StartTimeCase{"Asia/Kolkata", "2024-01-15T10:00:00", "2024-01-15T10:00:00+05:30"},
                      StartTimeCase{"UTC", "2024-01-15T10:00:00", "2024-01-15T10:00:00+00:00"},
                      // A skipped wall time resolves to the later instant, a repeated one to the earlier.
                      StartTimeCase{"Europe/Berlin", "2024-03-31T02:30:00", "2024-03-31T02:30:00+01:00"},
                      StartTimeCase{"Europe/Berlin", "2024-10-27T02:30:00", "2024-10-27T02:30:00+02:00"},
                      // Zoned times and non-date-times pass unchanged.
                      StartTimeCase{"Europe/Berlin", "2024-01-15T10:00:00Z", "2024-01-15T10:00:00Z"},
                      StartTimeCase{"Europe/Berlin", "2024-01-15T10:00:00-03:00", "2024-01-15T10:00:00-03:00"},
                      StartTimeCase{"Europe/Berlin", "yesterday", "yesterday"},
                      StartTimeCase{"Europe/Berlin", "2024-01-15", "2024-01-15"},
                      StartTimeCase{"Europe/Berlin", "", ""}));

}  // namespace
}  // namespace elvarin::api
