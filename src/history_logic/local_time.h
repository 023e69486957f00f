// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <string>

#include "api_errors/iso_datetime.h"
#include "core/clock.h"

namespace elvarin::history_logic {

// A reading on a local calendar: the wall time (as if it were UTC) and the
// zone's offset at that instant.
struct LocalReading {
  std::chrono::sys_seconds wall;
  std::chrono::seconds utc_offset{0};

  std::chrono::year_month_day date() const {
    return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(wall)};
  }
};

// The instant of a wall time in the process's local zone (mktime: TZ and
// the system configuration, daylight saving guessed as the zone has it).
std::chrono::sys_seconds local_wall_to_instant(std::chrono::sys_seconds wall);

// The instant a stored date-time names: an offset-aware one by its offset, a
// naive one as wall time of the process's local zone.
std::chrono::sys_seconds instant_of(const api::IsoDateTime& value);

// The reading of `value` in `zone`, or in the process's local zone when
// `zone` is null. A naive value is first read as process-local wall time,
// whichever zone it is then shown in.
LocalReading to_local(const api::IsoDateTime& value, const core::TimeZone* zone = nullptr);
LocalReading to_local(std::chrono::sys_seconds instant, const core::TimeZone* zone = nullptr);

// The abbreviation (tm_zone) of the process's local zone at `instant`.
std::string local_zone_abbreviation(std::chrono::sys_seconds instant);

// The current instant as an offset-aware date-time in the process's local
// zone: the one clock the History pane reads.
api::IsoDateTime history_now(const core::WallClock& clock = core::system_wall_clock());

}  // namespace elvarin::history_logic
