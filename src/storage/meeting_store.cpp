// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/meeting_store.h"

namespace elvarin::storage {

MeetingSource meetings_from(std::span<const core::Meeting> meetings) {
  return [meetings, next = std::size_t{0}]() mutable -> std::optional<core::Meeting> {
    if (next == meetings.size()) return std::nullopt;
    return meetings[next++];
  };
}

void MeetingStore::save_many(const MeetingSource& meetings) {
  while (std::optional<core::Meeting> meeting = meetings()) save(*meeting);
}

std::optional<core::Folder> MeetingStore::get_folder(std::string_view folder_id) {
  for (core::Folder& folder : list_folders()) {
    if (folder.id == folder_id) return std::move(folder);
  }
  return std::nullopt;
}

std::vector<std::string> MeetingStore::folder_ids() {
  std::vector<std::string> ids;
  for (core::Folder& folder : list_folders()) ids.push_back(std::move(folder.id));
  return ids;
}

bool MeetingStore::folder_repair_complete(std::string_view) { return false; }
bool MeetingStore::title_repair_complete(std::string_view) { return false; }
TitleRepairProgress MeetingStore::title_repair_progress(std::string_view) { return {}; }
bool MeetingStore::folder_repair_needed(std::string_view) { return false; }
void MeetingStore::mark_folder_repair_needed(std::string_view) { throw NotSupportedError(); }
void MeetingStore::mark_folder_repair_complete(std::string_view) { throw NotSupportedError(); }
void MeetingStore::mark_title_repair_complete(std::string_view) { throw NotSupportedError(); }
void MeetingStore::save_title_repair_progress(std::string_view, const TitleRepairProgress&) {
  throw NotSupportedError();
}

LocalGenerations MeetingStore::local_generation_snapshot() { throw NotSupportedError(); }
bool MeetingStore::save_fenced(const core::Meeting&, const LocalGenerations&) { throw NotSupportedError(); }
std::vector<std::string> MeetingStore::save_many_fenced(const MeetingSource&, const LocalGenerations&) {
  throw NotSupportedError();
}
PruneResult MeetingStore::prune_missing_meetings_if_generation_matches(const std::set<std::string>&,
                                                                       const LocalGenerations&) {
  throw NotSupportedError();
}
std::vector<std::string> MeetingStore::meeting_ids() { throw NotSupportedError(); }
void MeetingStore::verify_readable() { throw NotSupportedError(); }
bool MeetingStore::verify_key_matches_data() { throw NotSupportedError(); }
bool MeetingStore::has_local_data() { throw NotSupportedError(); }
void MeetingStore::wipe_local_data() { throw NotSupportedError(); }
bool MeetingStore::consume_cache_reset() { throw NotSupportedError(); }

}  // namespace elvarin::storage
