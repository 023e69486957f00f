// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder_fd.h"

namespace elvarin::pairing {

// The pairing root and its account folders. The root's grandparent is the
// user's data folder (the folder holding the program's own folder): its
// path is resolved to its real path once per process, and a link on it is
// followed, as a home folder under /var/home needs. Below it, the program's
// own folder, the root and the account folder are walked by descriptor and
// never followed through a symbolic link (CORRUPT); every file is opened
// relative to its opened folder. Other file-system failures are
// STORAGE_FAILURE. Folders are created 0700, files 0600.
//
// Thread: no state beyond the root's paths; callers serialise one root.
class PairingFiles {
 public:
  // Writes a new file exclusively (the full-disk seam of tests).
  using CreateFile = std::function<void(const core::FolderFd& folder, std::string_view name, std::string_view bytes)>;
  // Told after each durable step (tests end the process there).
  using CrashPoint = std::function<void(std::string_view step)>;

  static constexpr std::string_view kTemporarySuffix = ".tmp";
  static constexpr std::size_t kTemporaryRandomBytes = 16;

  // $XDG_DATA_HOME/Elvarin.Custody/pairing, beside custody's checkpoints.
  static std::filesystem::path default_root();

  PairingFiles(std::filesystem::path root, CreateFile create_file = {}, CrashPoint crash_point = {});

  const std::filesystem::path& root() const noexcept { return root_; }
  // The root below the data folder's real path: one name for one folder,
  // whichever path reached it.
  std::filesystem::path resolved_root() const { return base_ / below_; }

  // The root, or none when it (or an ancestor) does not exist.
  std::optional<core::FolderFd> open_root() const;
  // The account folder, or none when it is missing.
  std::optional<core::FolderFd> open_account(std::string_view account_id) const;
  // Creates the root's missing ancestors and the account folder, syncing
  // the root and its parent.
  core::FolderFd ensure_account(std::string_view account_id) const;

  std::optional<core::FolderFd::EntryKind> kind_of(const core::FolderFd& folder, std::string_view name) const;
  std::vector<std::string> names(const core::FolderFd& folder) const;  // sorted
  // At most `limit` bytes of a regular file; none when missing; a link or
  // anything that is not a regular file is CORRUPT.
  std::optional<std::string> read(const core::FolderFd& folder, std::string_view name, std::size_t limit) const;
  // Temporary name + "." + 32 lowercase hex + ".tmp", written, synced,
  // renamed over `name`, folder synced. `step` names the crash point.
  void publish(const core::FolderFd& folder, std::string_view name, std::string_view bytes,
               std::string_view step) const;
  // Unlinks (a link itself, never its target) and syncs the folder; false
  // when nothing had the name.
  bool remove(const core::FolderFd& folder, std::string_view name, std::string_view step) const;
  void sync(const core::FolderFd& folder) const;

  void crash_point(std::string_view step) const {
    if (crash_point_) crash_point_(step);
  }

  // True for a temporary of a durable write of `target`.
  static bool is_temporary_of(std::string_view name, std::string_view target) noexcept;

 private:
  std::optional<core::FolderFd> walk(bool create) const;
  std::optional<core::FolderFd> open_base(bool create) const;

  std::filesystem::path root_;
  std::filesystem::path base_;   // real path, links followed
  std::filesystem::path below_;  // relative, never followed
  CreateFile create_file_;
  CrashPoint crash_point_;
};

}  // namespace elvarin::pairing
