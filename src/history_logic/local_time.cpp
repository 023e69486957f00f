// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "history_logic/local_time.h"

#include <time.h>

#include <cerrno>

namespace elvarin::history_logic {
namespace {

using namespace std::chrono;

bool local_tm(sys_seconds instant, std::tm& out) {
  const time_t raw = static_cast<time_t>(instant.time_since_epoch().count());
  return localtime_r(&raw, &out) != nullptr;
}

}  // namespace

sys_seconds local_wall_to_instant(sys_seconds wall) {
  const sys_days day = floor<days>(wall);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> time{wall - day};
  std::tm fields{};
  fields.tm_year = static_cast<int>(ymd.year()) - 1900;
  fields.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  fields.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  fields.tm_hour = static_cast<int>(time.hours().count());
  fields.tm_min = static_cast<int>(time.minutes().count());
  fields.tm_sec = static_cast<int>(time.seconds().count());
  fields.tm_isdst = -1;
  errno = 0;
  const time_t raw = mktime(&fields);
  if (raw == static_cast<time_t>(-1) && errno != 0) {
    // Out of the C library's range: the offset at that reading is the best guess.
    return wall - core::local_time_zone().utc_offset_at(wall);
  }
  return sys_seconds{seconds{raw}};
}

sys_seconds instant_of(const api::IsoDateTime& value) {
  if (const auto instant = value.instant()) return *instant;
  return local_wall_to_instant(value.wall_as_utc());
}

LocalReading to_local(sys_seconds instant, const core::TimeZone* zone) {
  const seconds offset =
      zone != nullptr ? zone->utc_offset_at(instant) : core::local_time_zone().utc_offset_at(instant);
  return LocalReading{instant + offset, offset};
}

LocalReading to_local(const api::IsoDateTime& value, const core::TimeZone* zone) {
  return to_local(instant_of(value), zone);
}

std::string local_zone_abbreviation(sys_seconds instant) {
  std::tm fields{};
  if (!local_tm(instant, fields) || fields.tm_zone == nullptr) return {};
  return fields.tm_zone;
}

api::IsoDateTime history_now(const core::WallClock& clock) {
  const auto now = clock.now();
  const sys_seconds whole = floor<seconds>(now);
  const LocalReading local = to_local(whole);
  const sys_days day = floor<days>(local.wall);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> time{local.wall - day};
  api::IsoDateTime out;
  out.year = static_cast<int>(ymd.year());
  out.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  out.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  out.hour = static_cast<int>(time.hours().count());
  out.minute = static_cast<int>(time.minutes().count());
  out.second = static_cast<int>(time.seconds().count());
  out.fraction = duration_cast<nanoseconds>(now - whole);
  out.offset = local.utc_offset;
  return out;
}

}  // namespace elvarin::history_logic
