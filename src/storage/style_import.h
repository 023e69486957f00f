// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace elvarin::storage {

inline constexpr std::size_t MAX_IMPORT_PATHS = 64;
inline constexpr long long MAX_IMPORT_ARCHIVE_BYTES = 8388608;
inline constexpr std::size_t MAX_IMPORT_ENTRIES = 256;
inline constexpr long long MAX_IMPORT_TEXT_BYTES = 65536;
inline constexpr long long MAX_IMPORT_TOTAL_EXPANDED_BYTES = 2097152;
inline constexpr std::array<std::string_view, 4> TEXT_EXTENSIONS = {".md", ".txt", ".text", ".markdown"};
inline constexpr std::array<std::string_view, 1> ZIP_EXTENSIONS = {".zip"};

inline constexpr std::string_view kTooManyImportPaths = "Select at most 64 note-style files at once.";
inline constexpr std::string_view kTooManyImportEntries = "Note-style imports may inspect at most 256 entries.";
inline constexpr std::string_view kImportTooLarge = "The expanded note-style import is too large.";

// A style candidate read from a file, before it gets an id (immutable).
struct ImportedStyle {
  std::string name;
  std::string text;

  friend bool operator==(const ImportedStyle&, const ImportedStyle&) = default;
};

// Reads style candidates from text and Markdown files and ZIP archives, in
// path order, at most MAX_CUSTOM_STYLES of them, within one budget of
// entries and expanded bytes. Files that cannot be opened, other
// extensions, undecodable or empty texts and unsafe archive entries
// (folders, "__MACOSX/", "._" files, encrypted entries, paths that climb out
// or are absolute) are skipped. A limit that is exceeded ends the whole
// import with core::ValueError, whose message may name a file (for the
// user, never for a log). Touches no cache. Any thread.
std::vector<ImportedStyle> import_style_files(std::span<const std::filesystem::path> paths);

}  // namespace elvarin::storage
