// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api_errors/iso_datetime.h"
#include "core/clock.h"

namespace elvarin::window_logic {

// The current UTC time to the whole second with the offset written out,
// as "2026-01-02T03:04:05+00:00". Any thread.
std::string now_iso(const core::WallClock& clock = core::system_wall_clock());

// An ISO-8601 date-time as a local reading: one with an offset ("Z"
// included) is moved to `zone` and carries that zone's offset; one without
// is returned as written, still without an offset. Absent for absent text,
// text that is not such a date-time, or a result outside years 1 to 9999.
std::optional<api::IsoDateTime> local_datetime(std::optional<std::string_view> text,
                                               const core::TimeZone& zone = core::local_time_zone());

// "HH:MM:SS" of whole seconds (truncated, never rounded up); hours keep all
// their digits past 99. Negative or NaN readings show as zero.
std::string format_elapsed(double seconds);

}  // namespace elvarin::window_logic
