// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "history_logic/recovery_entry_fields.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"

namespace elvarin::history_logic {
namespace {

using namespace std::chrono;
using test_support::ScopedTimeZone;

constexpr std::int64_t kRate = 16'000;
// 2024-03-05T12:00:00Z.
const sys_seconds kNoon = sys_days{year{2024} / 3 / 5} + hours{12};

double unix_seconds(sys_seconds instant) { return static_cast<double>(instant.time_since_epoch().count()); }

audio::RecoveryEntry entry_of(std::int64_t samples, std::string state) {
  audio::RecoveryEntry entry;
  entry.started_at = "2024-03-05T14:07:00Z";
  entry.mic_samples = samples / 2;
  entry.loopback_samples = samples;
  entry.state = std::move(state);
  return entry;
}

struct LengthCase {
  const char* name;
  std::int64_t samples;
  const char* state;
  const char* duration;
};

void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.name; }

class RecoveryDuration : public ::testing::TestWithParam<LengthCase> {};

TEST_P(RecoveryDuration, TruncatesAndMarksUnsealedJournals) {
  const ScopedTimeZone utc("UTC0");
  const auto fields = recovery_entry_fields(entry_of(GetParam().samples, GetParam().state), std::nullopt);
  EXPECT_EQ(fields.duration, GetParam().duration);
}

INSTANTIATE_TEST_SUITE_P(Lengths, RecoveryDuration,
                         ::testing::Values(LengthCase{"empty_active", 0, "active", "duration will be verified"},
                                           LengthCase{"empty_sealed", 0, "sealed", "duration will be verified"},
                                           LengthCase{"active_truncated", 65 * kRate + 14'400, "active",
                                                      "about 00:01:05"},
                                           LengthCase{"sealed", 65 * kRate + 14'400, "sealed", "00:01:05"},
                                           LengthCase{"no_state_is_sealed", 307 * kRate, "", "00:05:07"},
                                           LengthCase{"under_a_second", kRate / 2, "sealed", "00:00:00"},
                                           LengthCase{"over_99_hours", 100 * 3600 * kRate, "sealed", "100:00:00"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ExpiryCase {
  const char* name;
  std::optional<double> expiry;
  const char* text;
  bool today;
};

void PrintTo(const ExpiryCase& c, std::ostream* out) { *out << c.name; }

class RecoveryExpiry : public ::testing::TestWithParam<ExpiryCase> {};

TEST_P(RecoveryExpiry, ReadsTheDateAndWhetherItIsDue) {
  const ScopedTimeZone utc("UTC0");
  const test_support::FakeWallClock clock(kNoon);
  const auto fields = recovery_entry_fields(entry_of(kRate, "sealed"), GetParam().expiry, clock);
  EXPECT_EQ(fields.expires, GetParam().text);
  EXPECT_EQ(fields.expires_today, GetParam().today);
}

INSTANTIATE_TEST_SUITE_P(
    Expiries, RecoveryExpiry,
    ::testing::Values(ExpiryCase{"in_23_hours", unix_seconds(kNoon + hours{23}), "Mar 06, 2024", true},
                      ExpiryCase{"an_hour_past", unix_seconds(kNoon - hours{1}), "Mar 05, 2024", true},
                      ExpiryCase{"just_under_a_day", unix_seconds(kNoon + hours{24}) - 0.5, "Mar 06, 2024", true},
                      ExpiryCase{"exactly_a_day", unix_seconds(kNoon + hours{24}), "Mar 06, 2024", false},
                      ExpiryCase{"in_25_hours", unix_seconds(kNoon + hours{25}), "Mar 06, 2024", false},
                      ExpiryCase{"absent", std::nullopt, "unavailable", false},
                      ExpiryCase{"not_a_number", std::numeric_limits<double>::quiet_NaN(), "unavailable", false},
                      ExpiryCase{"past_the_calendar", 1e300, "unavailable", false},
                      ExpiryCase{"before_the_calendar", -std::numeric_limits<double>::infinity(), "unavailable",
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecoveryEntryFields, DatesFollowTheProcessZone) {
  const ScopedTimeZone new_york("EST5EDT,M3.2.0,M11.1.0");
  const test_support::FakeWallClock clock(kNoon);
  const sys_seconds early = sys_days{year{2024} / 3 / 5} + hours{3};
  const auto fields = recovery_entry_fields(entry_of(kRate, "sealed"), unix_seconds(early), clock);
  EXPECT_EQ(fields.expires, "Mar 04, 2024");
  EXPECT_EQ(fields.started, "Mar 05 at 09:07");
}

TEST(RecoveryEntryFields, UnreadableStartIsAnEarlierSession) {
  const ScopedTimeZone utc("UTC0");
  audio::RecoveryEntry entry = entry_of(kRate, "sealed");
  EXPECT_EQ(recovery_entry_fields(entry, std::nullopt).started, "Mar 05 at 14:07");
  entry.started_at = "not a time";
  EXPECT_EQ(recovery_entry_fields(entry, std::nullopt).started, "an earlier session");
}

}  // namespace
}  // namespace elvarin::history_logic
