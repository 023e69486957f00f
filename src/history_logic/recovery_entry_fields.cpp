// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "history_logic/recovery_entry_fields.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdint>

#include "history_logic/history_constants.h"
#include "history_logic/local_time.h"

namespace elvarin::history_logic {
namespace {

using namespace std::chrono;

constexpr double kDay = 86'400.0;
// 0001-01-01 and 9999-12-31T23:59:59 UTC in Unix seconds.
constexpr double kFirstReadable = -62'135'596'800.0;
constexpr double kLastReadable = 253'402'300'799.0;

bool readable(std::optional<double> expiry) {
  return expiry && std::isfinite(*expiry) && *expiry >= kFirstReadable && *expiry <= kLastReadable;
}

std::string expiry_text(double expiry) {
  const sys_seconds instant{seconds{static_cast<std::int64_t>(std::floor(expiry))}};
  const year_month_day date{floor<days>(to_local(instant).wall)};
  return fmt::format("{} {:02d}, {:04d}", kMonthNames[static_cast<unsigned>(date.month()) - 1],
                     static_cast<unsigned>(date.day()), static_cast<int>(date.year()));
}

}  // namespace

std::string clock_duration_text(double seconds) {
  const double whole = std::isfinite(seconds) ? std::max(0.0, std::trunc(seconds)) : 0.0;
  // A journal's length is bounded by its samples; the cap only keeps the
  // integer conversion defined.
  const auto total = static_cast<std::int64_t>(std::min(whole, 9.0e15));
  return fmt::format("{:02d}:{:02d}:{:02d}", total / 3600, total / 60 % 60, total % 60);
}

RecoveryEntryFields recovery_entry_fields(const audio::RecoveryEntry& entry, std::optional<double> expiry,
                                          const core::WallClock& clock) {
  RecoveryEntryFields fields;
  const double length = entry.duration_seconds().count();
  if (!(length > 0.0)) {
    fields.duration = "duration will be verified";
  } else if (entry.state == "active") {
    fields.duration = "about " + clock_duration_text(length);
  } else {
    fields.duration = clock_duration_text(length);
  }
  fields.started = audio::recovery_started_at_label(entry.started_at);
  if (readable(expiry)) {
    fields.expires = expiry_text(*expiry);
    const double now = duration<double>(clock.now().time_since_epoch()).count();
    fields.expires_today = *expiry - now < kDay;
  } else {
    fields.expires = "unavailable";
  }
  return fields;
}

}  // namespace elvarin::history_logic
