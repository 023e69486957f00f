// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/clock_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "core/diagnostics/iso_time.h"

namespace elvarin::window_logic {
namespace {

// Far beyond any recording, and still exact in a double.
constexpr double kMaxElapsedSeconds = 1e15;

}  // namespace

std::string now_iso(const core::WallClock& clock) {
  return core::diagnostics::format_iso_utc(std::chrono::floor<std::chrono::seconds>(clock.now()));
}

std::optional<api::IsoDateTime> local_datetime(std::optional<std::string_view> text, const core::TimeZone& zone) {
  if (!text) return std::nullopt;
  auto parsed = api::parse_iso_datetime(*text);
  if (!parsed) return std::nullopt;
  const auto instant = parsed->instant();
  if (!instant) return parsed;

  const std::chrono::seconds offset = zone.utc_offset_at(*instant);
  const std::chrono::sys_seconds local_wall = *instant + offset;
  const auto day = std::chrono::floor<std::chrono::days>(local_wall);
  const std::chrono::year_month_day date{day};
  const int year = static_cast<int>(date.year());
  if (year < 1 || year > 9999) return std::nullopt;
  const std::chrono::hh_mm_ss time{local_wall - day};

  api::IsoDateTime local = *parsed;
  local.year = year;
  local.month = static_cast<int>(static_cast<unsigned>(date.month()));
  local.day = static_cast<int>(static_cast<unsigned>(date.day()));
  local.hour = static_cast<int>(time.hours().count());
  local.minute = static_cast<int>(time.minutes().count());
  local.second = static_cast<int>(time.seconds().count());
  local.offset = offset;
  return local;
}

std::string format_elapsed(double seconds) {
  if (!(seconds > 0)) seconds = 0;
  const auto whole = static_cast<std::int64_t>(std::trunc(std::min(seconds, kMaxElapsedSeconds)));
  return fmt::format("{:02}:{:02}:{:02}", whole / 3600, whole % 3600 / 60, whole % 60);
}

}  // namespace elvarin::window_logic
