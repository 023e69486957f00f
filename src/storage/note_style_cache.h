// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"
#include "storage/style_import.h"
#include "storage_vocabulary/note_style.h"

namespace elvarin::storage {

inline constexpr std::size_t MAX_CUSTOM_STYLES = 30;
inline constexpr std::size_t MAX_STYLES = MAX_CUSTOM_STYLES;
inline constexpr std::size_t MAX_CACHED_STYLES = 128;
inline constexpr std::size_t MAX_STYLE_NAME_CHARS = 80;
inline constexpr std::size_t MAX_STYLE_TEXT_CHARS = 8000;
inline constexpr long long MAX_STYLE_CACHE_BYTES = 8388608;
inline constexpr std::string_view STYLE_FILENAME = "note_styles.json";

inline constexpr std::string_view kStyleSnapshotMalformed = "The server note-style snapshot is malformed.";
inline constexpr std::string_view kStyleSnapshotTooLarge = "The server returned too many note styles to cache safely.";
inline constexpr std::string_view kTooManyStylesToSave = "Too many note styles to cache safely.";
inline constexpr std::string_view kStyleCacheMalformed = "The local note-style cache is malformed.";

// The style trimmed (updated_at too) and checked against the name and text
// limits (code points); none when it is not fit to store.
std::optional<NoteStyle> clean_style(const NoteStyle& style);

// The device's cache of the account's note styles, "note_styles.json" in the
// data folder: plain JSON, never encrypted. The server is authoritative;
// reading never fails (damage reads as empty and stays until the next save
// replaces it), only verify_readable reports it.
//
// One process-wide re-entrant lock serialises every read-modify-write of
// the file, whichever store object makes it. Any thread.
class NoteStyleStore {
 public:
  explicit NoteStyleStore(const std::filesystem::path& data_folder) : path_(data_folder / STYLE_FILENAME) {}

  const std::filesystem::path& path() const noexcept { return path_; }

  // The valid rows in file order, at most MAX_CACHED_STYLES.
  std::vector<NoteStyle> list() const;
  // The stored (cleaned) style; none for an invalid style or a new id in a
  // full cache, which leave the file as it was.
  std::optional<NoteStyle> upsert(const NoteStyle& style);
  // A new local style with a fresh uuid7; none when MAX_CUSTOM_STYLES
  // styles that are not built in are cached already.
  std::optional<NoteStyle> add(std::string_view name, std::string_view text);
  // Rewrites the file without the id (also when it was absent).
  void remove(std::string_view style_id);
  // Writes exactly the server's list; ValueError kStyleSnapshotMalformed for
  // an invalid style or a repeated id, kStyleSnapshotTooLarge for more than
  // MAX_CACHED_STYLES, both before the file is touched.
  void replace_all(std::span<const NoteStyle> styles);
  // Passes for a missing file; raises the read or JSON failure, or
  // ValueError kStyleCacheMalformed for anything but an array of at most
  // MAX_CACHED_STYLES valid rows.
  void verify_readable() const;
  // Imports candidates (import_style_files) and adds them one by one until
  // MAX_CUSTOM_STYLES custom styles are cached; the styles saved.
  std::vector<NoteStyle> import_paths(std::span<const std::filesystem::path> paths);

  // The write(2) of saves, as a seam for a full disk (tests).
  void set_write_call(core::WriteCall write_call) { write_call_ = std::move(write_call); }

 private:
  void save(const std::vector<NoteStyle>& styles);

  std::filesystem::path path_;
  core::WriteCall write_call_;
};

}  // namespace elvarin::storage
