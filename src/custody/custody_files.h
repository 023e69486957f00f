// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder_fd.h"
#include "custody/custody_vocabulary.h"

namespace elvarin::custody {

// The custody store's folders: the checkpoints root (by default
// $XDG_DATA_HOME/Elvarin.Custody/checkpoints) and in it one folder per
// account, named by the canonical account id. Folders are created 0700 and
// files 0600. Every folder from the custody data folder down, and every
// file, is opened relative to its opened parent and never through a
// symbolic link: a root or account folder that is a link (or not a folder)
// is CustodyError "domain_conflict". Every other failure of the file system
// is "storage_failure".
//
// Thread: callers hold custody_lock.
class CustodyFiles {
 public:
  // "erase.pending": the intent of an erase, an empty file.
  static constexpr std::string_view kEraseIntentName = "erase.pending";
  static constexpr std::string_view kTemporarySuffix = ".tmp";
  static constexpr std::size_t kTemporaryRandomBytes = 16;

  // $XDG_DATA_HOME/Elvarin.Custody/checkpoints.
  static std::filesystem::path default_root();

  explicit CustodyFiles(std::filesystem::path root);

  const std::filesystem::path& root() const noexcept { return root_; }

  // The checkpoints root, or none when it does not exist yet.
  std::optional<core::FolderFd> open_root() const;
  // The account's folder, or none when it (or the root) does not exist.
  std::optional<core::FolderFd> open_account(std::string_view account_id) const;
  // Creates the root with its parents and the account folder when missing,
  // and syncs the root and its parent.
  core::FolderFd ensure_account(std::string_view account_id) const;

  // What a name in a folder is; none when missing.
  static std::optional<core::FolderFd::EntryKind> kind_of(const core::FolderFd& folder, std::string_view name);
  static std::vector<core::FolderFd::Entry> entries(const core::FolderFd& folder);
  // At most `limit` bytes, none when missing. A link is `on_link`; an entry
  // that is not a regular file is "corrupt".
  static std::optional<std::string> read(const core::FolderFd& folder, std::string_view name, std::size_t limit,
                                         CustodyFailure on_link);
  // Exclusive create, write, file sync, folder sync.
  static void create(const core::FolderFd& folder, std::string_view name, std::string_view bytes);
  // The store's one durable write: an exclusive temporary named
  // name + "." + 32 lowercase hex + ".tmp" beside the target, written and
  // synced, renamed over the target, then the folder synced.
  // `after_temporary` runs once the temporary is on disk (a crash seam).
  static void write_durable(const core::FolderFd& folder, std::string_view name, std::string_view bytes,
                            const std::function<void()>& after_temporary = {});
  // Creates the file when missing, syncs it and the folder.
  static void touch(const core::FolderFd& folder, std::string_view name);
  // False when nothing had the name.
  static bool remove(const core::FolderFd& folder, std::string_view name);
  static void sync(const core::FolderFd& folder);

  // True for a temporary of a durable write of `target`.
  static bool is_temporary_of(std::string_view name, std::string_view target) noexcept;

 private:
  std::optional<core::FolderFd> open_chain(bool create) const;

  std::filesystem::path root_;
  // The part of the root's path that is the user's own (followed as it is)
  // and the folders below it that are ours (never followed).
  std::filesystem::path base_;
  std::vector<std::string> owned_;
};

}  // namespace elvarin::custody
