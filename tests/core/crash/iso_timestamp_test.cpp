// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/crash/iso_timestamp.h"

#include <gtest/gtest.h>

#include <cmath>

namespace elvarin::core::crash {
namespace {

// Checks two conversions to one ISO 8601 form: text is normalized or refused, and Unix seconds are
// written as UTC. Both return an optional, so input that cannot be converted shows as an empty
// result and not as an exception.
TEST(CrashIsoTimestamp, NormalizesTextOrRefusesIt) {
  struct Case {
    const char* text;
    const char* expected;  // null: refused
  };
  // Fractions come out with six digits or not at all: .5 is padded to .500000, .1234567 is cut to
  // .123456 and .000000 disappears. Text without an offset gets none.
  const Case cases[] = {
      {"2026-01-02T03:04:05Z", "2026-01-02T03:04:05+00:00"},
      {"2026-01-02T03:04:05.5+02:00", "2026-01-02T03:04:05.500000+02:00"},
      {"2026-01-02 03:04", "2026-01-02T03:04:00"},
      {"2026-01-02T03:04:05.1234567-05:30", "2026-01-02T03:04:05.123456-05:30"},
      {"2026-01-02T03:04:05.000000+00:00", "2026-01-02T03:04:05+00:00"},
      {"2024-02-29T00:00:00", "2024-02-29T00:00:00"},
      {"2025-02-29T00:00:00", nullptr},
      {"2026-13-01T00:00:00", nullptr},
      {"2026-01-02T24:00:00", nullptr},
      {"2026-01-02", nullptr},
      {"2026-01-02T03:04:05.", nullptr},
      {"2026-01-02T03:04:05+0200", nullptr},
      {"2026-01-02T03:04:05Z trailing", nullptr},
      {"yesterday", nullptr},
  };
  for (const Case& c : cases) {
    auto out = normalize_iso_timestamp(c.text);
    if (c.expected == nullptr) {
      EXPECT_FALSE(out.has_value()) << c.text;
    } else {
      // value_or turns an unexpected refusal into a readable mismatch; value() would throw and
      // skip the remaining rows.
      EXPECT_EQ(out.value_or("<refused>"), c.expected) << c.text;
    }
  }
}

TEST(CrashIsoTimestamp, UnixSecondsAsUtc) {
  EXPECT_EQ(iso_from_unix_seconds(0).value(), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(iso_from_unix_seconds(1767225600.25).value(), "2026-01-01T00:00:00.250000+00:00");
  EXPECT_FALSE(iso_from_unix_seconds(std::nan("")).has_value());
  EXPECT_FALSE(iso_from_unix_seconds(1e300).has_value());
}

}  // namespace
}  // namespace elvarin::core::crash
