// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace elvarin::api {

// One ISO-8601 date and time as the backend writes it:
// YYYY-MM-DD, a "T", "t" or blank, HH[:MM[:SS[.fraction]]], then an optional
// offset "Z", +HH:MM, +HHMM or +HH (an offset may add :SS). Date-only text is
// not a date-time. Fields are range-checked (no leap second, real calendar
// days, |offset| under 24 h). Pure; any thread.
struct IsoDateTime {
  int year = 1;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::chrono::nanoseconds fraction{0};        // digits past nanoseconds are dropped
  std::optional<std::chrono::seconds> offset;  // absent for a naive (local) time

  // The wall-clock reading taken as if it were UTC (no offset applied).
  std::chrono::sys_seconds wall_as_utc() const;
  // The instant, when the text carried an offset.
  std::optional<std::chrono::sys_seconds> instant() const;
};

// Parses the whole text; nullopt when it is not such a date-time.
std::optional<IsoDateTime> parse_iso_datetime(std::string_view text);

// True when the text is a date-time that carries an offset ("Z" included).
bool is_zoned_iso_datetime(std::string_view text);

}  // namespace elvarin::api
