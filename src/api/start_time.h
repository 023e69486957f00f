// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <string_view>

namespace elvarin::api {

// Normalises a meeting's start time before it is sent. Text that is not an
// ISO-8601 date-time, and a date-time that carries an offset (a trailing "Z"
// included), come back unchanged. A naive date-time is read as this machine's
// local time and comes back as the text given with the machine's offset for
// that instant appended ("+HH:MM"). A repeated wall time (clocks set back)
// takes its first occurrence; a skipped one (clocks set forward) is written
// with the offset in force before the change. Reads the process time zone
// (TZ); never fails.
std::string normalize_timestamp(std::string_view text);

}  // namespace elvarin::api
