// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "history_logic/bucket_title.h"

#include <fmt/format.h>
#include <time.h>

#include "history_logic/history_constants.h"
#include "history_logic/local_time.h"

namespace elvarin::history_logic {
namespace {

using namespace std::chrono;

// "UTC", "UTC+01:00", "UTC-03:30": the text of a zone known only by offsets.
std::string offset_text(seconds offset) {
  if (offset == seconds{0}) return "UTC";
  const char sign = offset < seconds{0} ? '-' : '+';
  const auto magnitude = offset < seconds{0} ? -offset : offset;
  const hh_mm_ss<seconds> parts{magnitude};
  std::string text = fmt::format("UTC{}{:02d}:{:02d}", sign, parts.hours().count(), parts.minutes().count());
  if (parts.seconds().count() != 0) text += fmt::format(":{:02d}", parts.seconds().count());
  return text;
}

}  // namespace

std::string history_bucket_title(const api::IsoDateTime& start, const api::IsoDateTime& now,
                                 const core::TimeZone* zone) {
  const LocalReading local_start = to_local(start, zone);
  const LocalReading local_now = to_local(now, zone);
  const sys_days start_day = floor<days>(local_start.wall);
  const sys_days now_day = floor<days>(local_now.wall);
  const auto days_back = (now_day - start_day).count();
  if (days_back <= 0) return "Today";
  if (days_back == 1) return "Yesterday";
  const year_month_day start_date{start_day};
  if (days_back <= 6) {
    const unsigned day_of_week = weekday{start_day}.iso_encoding();
    return fmt::format("{} Days Ago · {} {} {}", days_back, kWeekdayNames[day_of_week - 1],
                       static_cast<unsigned>(start_date.day()),
                       kMonthNames[static_cast<unsigned>(start_date.month()) - 1]);
  }
  if (days_back <= 13) return "Last Week";
  const year_month_day now_date{now_day};
  if (start_date.year() == now_date.year() && start_date.month() == now_date.month()) return "Earlier This Month";
  return "Earlier";
}

HistoryClockStamp history_clock_stamp(const api::IsoDateTime& now, const core::TimeZone* zone, bool system_timezone) {
  const sys_seconds instant = instant_of(now);
  const LocalReading local = to_local(instant, zone);
  HistoryClockStamp stamp{local.date(), local.utc_offset, {}};
  if (zone == nullptr) {
    stamp.identity.abbreviation = local_zone_abbreviation(instant);
    stamp.identity.text = stamp.identity.abbreviation;
  } else {
    stamp.identity.text = offset_text(local.utc_offset);
    stamp.identity.abbreviation = stamp.identity.text;
  }
  if (system_timezone) {
    tzset();
    stamp.identity.standard_name = tzname[0] != nullptr ? tzname[0] : "";
    stamp.identity.daylight_name = tzname[1] != nullptr ? tzname[1] : "";
    stamp.identity.has_daylight_saving = daylight != 0;
  }
  return stamp;
}

}  // namespace elvarin::history_logic
