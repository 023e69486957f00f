// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/history/history_scope.h"

#include <fmt/format.h>

#include "sync/folder_names.h"

namespace elvarin::ui::history {

// Decides which meetings and texts a scope string stands for. Three fixed values are handled by
// name and any other string counts as a folder id, even when no such folder exists, so the folder
// lookup is what tells a live folder from a deleted one. Meetings and folders come back as
// pointers into the spans passed in, so the caller must keep that storage unchanged while it uses
// them.
bool is_folder_scope(std::string_view scope) noexcept {
  return scope != kAllScope && scope != kFlaggedScope && scope != kTrashScope;
}

std::vector<const core::Meeting*> scoped_meetings(std::span<const core::Meeting> meetings, std::string_view scope) {
  std::vector<const core::Meeting*> result;
  for (const core::Meeting& meeting : meetings) {
    // A trash time that is present but empty counts as not trashed.
    const bool trashed = meeting.trashed_at.has_value() && !meeting.trashed_at->empty();
    if (scope == kTrashScope) {
      if (trashed) result.push_back(&meeting);
      continue;
    }
    if (trashed) continue;
    if (scope == kFlaggedScope && !meeting.flagged) continue;
    // A meeting without a folder compares unequal to a folder id and is left out.
    if (is_folder_scope(scope) && meeting.folder_id != std::optional<std::string>(std::string(scope))) continue;
    result.push_back(&meeting);
  }
  return result;
}

const core::Folder* folder_of_scope(std::span<const core::Folder> folders, std::string_view scope) {
  if (!is_folder_scope(scope)) return nullptr;
  for (const core::Folder& folder : folders) {
    if (folder.id == scope) return &folder;
  }
  return nullptr;
}

bool scope_exists(std::span<const core::Folder> folders, std::string_view scope) {
  return !is_folder_scope(scope) || folder_of_scope(folders, scope) != nullptr;
}

std::string scope_title(std::span<const core::Folder> folders, std::string_view scope) {
  if (scope == kFlaggedScope) return "Flagged";
  if (scope == kTrashScope) return "Trash";
  // An id without a matching folder falls through to the All Meetings title.
  if (const core::Folder* folder = folder_of_scope(folders, scope))
    return sync::folder_display_name(folder->name, folder->created_at);
  return "All Meetings";
}

EmptyCopy empty_copy(bool any_cached, std::string_view scope) {
  // Comes first, so with nothing cached even Trash and Flagged show the first-use text.
  if (!any_cached) return {"No Meetings Yet", "Your first transcript will appear here."};
  if (scope == kTrashScope) return {"Trash Is Empty", "Deleted meetings stay here for 14 days."};
  if (scope == kFlaggedScope) return {"Nothing Flagged", "Flag important meetings to find them fast."};
  if (is_folder_scope(scope)) return {"Nothing in This Folder", "Move a meeting here from All Meetings."};
  return {"No Active Meetings", "Trash may still contain deleted meetings."};
}

std::string pager_caption(std::size_t shown, std::size_t total) {
  return fmt::format("{} of {} meetings", shown, total);
}

}  // namespace elvarin::ui::history
