// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api_errors/iso_datetime.h"

#include <gtest/gtest.h>

namespace elvarin::api {
namespace {

using namespace std::chrono;

struct IsoCase {
  const char* text;
  bool parses;
  std::optional<long long> offset_seconds;  // when it parses
  long long instant_or_wall;                // epoch seconds of the instant (zoned) or wall time (naive)
};
void PrintTo(const IsoCase& c, std::ostream* out) { *out << ::testing::PrintToString(std::string(c.text)); }

class IsoDateTimeTest : public ::testing::TestWithParam<IsoCase> {};

TEST_P(IsoDateTimeTest, ParsesOnlyRealDateTimes) {
  const auto& c = GetParam();
  const auto parsed = parse_iso_datetime(c.text);
  ASSERT_EQ(parsed.has_value(), c.parses) << c.text;
  if (!parsed) return;
  EXPECT_EQ(parsed->offset.has_value(), c.offset_seconds.has_value()) << c.text;
  if (c.offset_seconds) {
    EXPECT_EQ(parsed->offset->count(), *c.offset_seconds) << c.text;
    EXPECT_EQ(parsed->instant()->time_since_epoch().count(), c.instant_or_wall) << c.text;
  } else {
    EXPECT_EQ(parsed->wall_as_utc().time_since_epoch().count(), c.instant_or_wall) << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, IsoDateTimeTest,
                         ::testing::Values(IsoCase{"2027-03-05T03:00:00Z", true, 0, 1804215600},
                                           IsoCase{"2027-03-05T03:00:00+00:00", true, 0, 1804215600},
                                           IsoCase{"2027-03-05T04:30:00+01:30", true, 5400, 1804215600},
                                           IsoCase{"2027-03-04T22:00:00-0500", true, -18000, 1804215600},
                                           IsoCase{"2027-03-05 03:00:00.123456Z", true, 0, 1804215600},
                                           IsoCase{"2027-03-05t03Z", true, 0, 1804215600},
                                           IsoCase{"2027-03-05T03:00", true, std::nullopt, 1804215600},
                                           IsoCase{"2024-02-29T00:00:00Z", true, 0, 1709164800},
                                           IsoCase{"2023-02-29T00:00:00Z", false, std::nullopt, 0},
                                           IsoCase{"2027-03-05", false, std::nullopt, 0},
                                           IsoCase{"2027-03-05T24:00:00Z", false, std::nullopt, 0},
                                           IsoCase{"2027-03-05T23:59:60Z", false, std::nullopt, 0},
                                           IsoCase{"2027-13-05T00:00:00Z", false, std::nullopt, 0},
                                           IsoCase{"2027-03-05T00:00:00+24:00", false, std::nullopt, 0},
                                           IsoCase{"2027-03-05T00:00:00.Z", false, std::nullopt, 0},
                                           IsoCase{"2027-03-05T03:00:00,8", false, std::nullopt, 0},
                                           IsoCase{"2027-03-05T03:00:00,8Z", false, std::nullopt, 0},
                                           IsoCase{"2027-03-05T00:00:00ZZ", false, std::nullopt, 0},
                                           IsoCase{" 2027-03-05T00:00:00Z", false, std::nullopt, 0},
                                           IsoCase{"0000-01-01T00:00:00Z", false, std::nullopt, 0},
                                           IsoCase{"tomorrow", false, std::nullopt, 0},
                                           IsoCase{"", false, std::nullopt, 0}));

TEST(IsoDateTimeTest, FractionIsKeptToNanoseconds) {
  EXPECT_EQ(parse_iso_datetime("2027-03-05T03:00:00.5Z")->fraction, milliseconds{500});
  EXPECT_EQ(parse_iso_datetime("2027-03-05T03:00:00.123456789999Z")->fraction, nanoseconds{123456789});
}

}  // namespace
}  // namespace elvarin::api
