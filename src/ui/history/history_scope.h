// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder.h"
#include "core/meeting.h"

namespace elvarin::ui::history {

// Scope values: every active meeting, the flagged ones, Trash; any other
// value is a folder id.
inline constexpr std::string_view kAllScope = "";
inline constexpr std::string_view kFlaggedScope = "flagged";
inline constexpr std::string_view kTrashScope = "trash";

bool is_folder_scope(std::string_view scope) noexcept;

// The meetings of a scope in store order. Trash holds those with a
// non-empty trash time; the others start from the rest.
std::vector<const core::Meeting*> scoped_meetings(std::span<const core::Meeting> meetings, std::string_view scope);

// The cached folder a folder scope names, or none.
const core::Folder* folder_of_scope(std::span<const core::Folder> folders, std::string_view scope);

// A scope that no longer exists (its folder was deleted) falls back to All
// Meetings.
bool scope_exists(std::span<const core::Folder> folders, std::string_view scope);

// The page heading: "Flagged", "Trash", the folder's display name or "All
// Meetings".
std::string scope_title(std::span<const core::Folder> folders, std::string_view scope);

struct EmptyCopy {
  std::string title;
  std::string hint;
  friend bool operator==(const EmptyCopy&, const EmptyCopy&) = default;
};
EmptyCopy empty_copy(bool any_cached, std::string_view scope);

// "{shown} of {total} meetings".
std::string pager_caption(std::size_t shown, std::size_t total);

}  // namespace elvarin::ui::history
