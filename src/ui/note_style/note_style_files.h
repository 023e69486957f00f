// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The create-note-style page's file rules, without widgets.

namespace elvarin::ui::note_style {

inline constexpr std::size_t MAX_FILES = 20;
inline constexpr std::string_view UNSUPPORTED_HINT =
    "Elvarin can't read this file type. Save it as DOCX or PDF and try again.";

// "Note files (*.docx *.htm ...)" over the readable extensions, sorted.
std::string accepted_file_filter();

// True when the lower-case extension is one the sample reader accepts.
bool is_supported_file(const std::filesystem::path& path);

struct CollectedPaths {
  std::vector<std::filesystem::path> paths;  // at most MAX_FILES
  bool capped = false;                       // more than MAX_FILES distinct paths were given
};

// Existing paths first, then the new ones in their order, each made
// absolute and resolved, repeats dropped (first kept), cut to MAX_FILES.
CollectedPaths collect_paths(const std::vector<std::filesystem::path>& new_paths,
                             const std::vector<std::filesystem::path>& existing_paths);

// (state, detail) of a row before any run.
std::pair<std::string, std::string> initial_file_status(const std::filesystem::path& path);

// For each path, the shortest tail of its parent folder's components
// (innermost first, root outermost) no other path of the same file name
// shares, written with forward slashes; empty for a file name no other
// path has.
std::vector<std::string> parent_discriminators(const std::vector<std::filesystem::path>& paths);

// The code-point count with comma separators and " / 8,000".
std::string character_counter(std::string_view utf8_text);

}  // namespace elvarin::ui::note_style
