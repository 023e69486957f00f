// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "api_errors/iso_datetime.h"
#include "core/clock.h"

namespace elvarin::history_logic {

// The group heading of a meeting that started at `start`, seen at `now`, by
// whole days between their local calendar dates: "Today" (today or later),
// "Yesterday", "3 Days Ago · Mon 5 Feb" (two to six days), "Last Week"
// (seven to thirteen), "Earlier This Month" (fourteen or more, same month),
// else "Earlier". Local is `zone`, or the process's zone when null. Pure
// apart from reading the process's zone.
std::string history_bucket_title(const api::IsoDateTime& start, const api::IsoDateTime& now,
                                 const core::TimeZone* zone = nullptr);

// What names the zone a stamp was taken in.
struct ZoneIdentity {
  std::string text;          // the zone's text form ("CET", or "UTC+01:00" for a zone given only by offsets)
  std::string abbreviation;  // in effect at the stamped instant
  // With the system zone only: the process's standard and daylight-saving
  // names and whether the zone has daylight saving at all.
  std::optional<std::string> standard_name;
  std::optional<std::string> daylight_name;
  std::optional<bool> has_daylight_saving;

  friend bool operator==(const ZoneIdentity&, const ZoneIdentity&) = default;
};

// Tells the pane that the calendar moved under it: compared whole, a new
// local date, a daylight-saving change of offset or a change of zone makes
// it differ from the stamp of the last render.
struct HistoryClockStamp {
  std::chrono::year_month_day date;
  std::chrono::seconds utc_offset{0};
  ZoneIdentity identity;

  friend bool operator==(const HistoryClockStamp&, const HistoryClockStamp&) = default;
};

// `system_timezone` is true when the pane was given no zone provider; the
// stamp then also carries the process's zone names and daylight flag, read
// from the C library's zone globals: call it on the GUI thread.
HistoryClockStamp history_clock_stamp(const api::IsoDateTime& now, const core::TimeZone* zone = nullptr,
                                      bool system_timezone = false);

}  // namespace elvarin::history_logic
