// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/diagnostics/iso_time.h"

#include <fmt/format.h>

namespace elvarin::core::diagnostics {

// Turns a system-clock instant into UTC text by splitting it into a calendar date and a time of
// day, both taken from one microsecond value so that they cannot disagree.
std::string format_iso_utc(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  // floor rounds towards the past, so half a microsecond before 1970 gives
  // 1969-12-31T23:59:59.999999; a truncating cast would give 1970-01-01.
  const auto micros = floor<microseconds>(instant);
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const hh_mm_ss clock{micros - day};
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  // The zero padding matters: 42 microseconds must read ".000042".
  if (clock.subseconds().count() != 0) text += fmt::format(".{:06}", clock.subseconds().count());
  text += "+00:00";
  return text;
}

}  // namespace elvarin::core::diagnostics
