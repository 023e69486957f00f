// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace elvarin::history_logic {

// The wording of a folder deletion. It says plainly that meetings are never
// deleted with their folder: they return to All Meetings. A negative count
// counts as 0.
std::string folder_deletion_confirmation(std::string_view folder_name, std::int64_t active_meetings);
std::string folder_deletion_success(std::int64_t active_meetings);

}  // namespace elvarin::history_logic
