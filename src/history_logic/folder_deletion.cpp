// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "history_logic/folder_deletion.h"

#include <fmt/format.h>

#include <algorithm>

namespace elvarin::history_logic {

std::string folder_deletion_confirmation(std::string_view folder_name, std::int64_t active_meetings) {
  const std::int64_t count = std::max<std::int64_t>(active_meetings, 0);
  if (count == 0) {
    return fmt::format(
        "“{}” is empty. Deleting it removes only the folder. No meetings, transcripts, or notes will be deleted.",
        folder_name);
  }
  const std::string subject = count == 1 ? "1 meeting" : fmt::format("{} meetings", count);
  return fmt::format(
      "“{}” contains {}. {} will move to All Meetings. No meetings, transcripts, or notes will be deleted.",
      folder_name, subject, count == 1 ? "It" : "They");
}

std::string folder_deletion_success(std::int64_t active_meetings) {
  const std::int64_t count = std::max<std::int64_t>(active_meetings, 0);
  if (count == 0) return "Folder Deleted";
  const std::string subject = count == 1 ? "1 Meeting" : fmt::format("{} Meetings", count);
  return fmt::format("Folder Deleted — {} Moved to All Meetings", subject);
}

}  // namespace elvarin::history_logic
