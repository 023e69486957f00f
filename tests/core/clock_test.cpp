// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace elvarin::core {
namespace {

using namespace std::chrono;

// Sets TZ for one test and puts the old value back.
class LocalZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TZ")) saved_ = old;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(LocalZoneTest, FollowsTheTzVariableIncludingDaylightSaving) {
  const sys_seconds winter{sys_days{year{2026} / 1 / 15}};
  const sys_seconds summer{sys_days{year{2026} / 7 / 15}};
  struct Case {
    const char* tz;
    seconds winter_offset;
    seconds summer_offset;
  };
  // POSIX TZ signs are west-positive: "UTC-1" is one hour east.
  for (const Case& c : {Case{"UTC0", 0s, 0s}, Case{"UTC-1", 1h, 1h}, Case{"UTC+5:30", -5h - 30min, -5h - 30min},
                        Case{"EST5EDT,M3.2.0,M11.1.0", -5h, -4h}}) {
    ::setenv("TZ", c.tz, 1);
    EXPECT_EQ(local_time_zone().utc_offset_at(winter), c.winter_offset) << c.tz;
    EXPECT_EQ(local_time_zone().utc_offset_at(summer), c.summer_offset) << c.tz;
  }
}

}  // namespace
}  // namespace elvarin::core
