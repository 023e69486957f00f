// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>

#include "audio/journal/recovery_entry.h"
#include "core/clock.h"

namespace elvarin::history_logic {

// How the History pane and the recovery dialogs describe a kept recording,
// in the same words on both surfaces.
struct RecoveryEntryFields {
  std::string started;   // "Mar 05 at 14:07", or "an earlier session"
  std::string duration;  // "00:05:07", "about 00:05:07" or "duration will be verified"
  std::string expires;   // "Mar 05, 2024" in local time, or "unavailable"
  bool expires_today = false;

  friend bool operator==(const RecoveryEntryFields&, const RecoveryEntryFields&) = default;
};

// "00:05:07": whole seconds (truncated, not below 0) as hours, minutes and
// seconds of at least two digits each.
std::string clock_duration_text(double seconds);

// `expiry` is Unix seconds; an absent, infinite or NaN one, or one outside
// the calendar's years 1 to 9999, reads "unavailable" and never counts as
// today. An expiry counts as today when it lies less than a day after
// `clock`'s now, also when it is already past. Dates in the process's zone.
RecoveryEntryFields recovery_entry_fields(const audio::RecoveryEntry& entry, std::optional<double> expiry,
                                          const core::WallClock& clock = core::system_wall_clock());

}  // namespace elvarin::history_logic
