// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <string>

namespace elvarin::core::diagnostics {

// ISO-8601 UTC text with the offset written out, as "2026-01-02T03:04:05+00:00",
// with ".ffffff" microseconds after the seconds unless they are zero.
// Sub-microsecond parts are dropped (rounded down).
std::string format_iso_utc(std::chrono::system_clock::time_point instant);

}  // namespace elvarin::core::diagnostics
