// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync/folder_names.h"

#include <fmt/format.h>

#include <chrono>

#include "api_errors/iso_datetime.h"
#include "core/unicode.h"

namespace elvarin::sync {

core::Folder local_folder_from_remote(const api::RemoteFolder& remote, const std::optional<core::Folder>& existing,
                                      const std::optional<std::string>& opened_name) {
  core::Folder folder{remote.id, "", remote.created_at, std::nullopt, std::string("sealed")};
  if (remote.name) {
    folder.name = *remote.name;
    folder.name_revision = remote.name_revision;
    folder.name_representation = "plaintext";
  } else if (opened_name) {
    folder.name = *opened_name;
    folder.name_revision = remote.name_revision;
  } else if (existing && existing->id == remote.id) {
    folder.name = existing->name;
    folder.name_revision = existing->name_revision;
    folder.name_representation = existing->name_representation;
  }
  return folder;
}

std::string folder_display_name(std::string_view name, std::string_view created_at, const core::TimeZone* zone) {
  if (!core::unicode::trim(name).empty()) return std::string(name);
  const auto parsed = api::parse_iso_datetime(created_at);
  if (!parsed) return std::string(PROTECTED_FOLDER_NAME);
  const core::TimeZone& shown = zone != nullptr ? *zone : core::local_time_zone();
  std::chrono::sys_seconds instant;
  if (const auto zoned = parsed->instant()) {
    instant = *zoned;
  } else {
    // A naive time is a reading of this computer's clock, whatever zone
    // the label is shown in.
    const auto wall = parsed->wall_as_utc();
    instant = wall - core::local_time_zone().utc_offset_at(wall);
  }
  const auto local = std::chrono::floor<std::chrono::days>(instant + shown.utc_offset_at(instant));
  const std::chrono::year_month_day date{local};
  return fmt::format("{} · created {:04}-{:02}-{:02}", PROTECTED_FOLDER_NAME, static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

}  // namespace elvarin::sync
