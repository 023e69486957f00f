// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/owner_verification/polkit_authority.h"

namespace elvarin::app {

// The start time (field 22) of a /proc/<pid>/stat line, or none when the
// line is malformed. The command name may hold spaces and parentheses, so
// fields are counted from the last ')'.
std::optional<std::uint64_t> start_time_from_proc_stat(std::string_view stat_line);

// This process as a polkit subject. RuntimeError "The process start time is
// unavailable" when /proc/self/stat cannot be read.
PolkitSubject polkit_subject_of_this_process();

}  // namespace elvarin::app
