// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elvarin::core {

// A folder held open by its descriptor. Every name given to it is one path
// component resolved relative to the open folder (openat, mkdirat,
// renameat, unlinkat), and no operation follows a symbolic link in that
// component: a link where a file or folder is expected is OSError ELOOP.
// So a folder renamed, or replaced by a link, after it was opened can
// redirect nothing, and a link planted inside it is refused instead of
// followed.
//
// Failures are core::OSError carrying errno and a fixed message that never
// names a path. A name that is empty, ".", ".." or holds "/" or a NUL is
// ValueError before any system call. A file that exists but is not a
// regular file where one is read is OSError EINVAL.
//
// Thread: the operations are single system calls on a descriptor the object
// owns; any thread may call them, but not while the object is moved or
// destroyed.
class FolderFd {
 public:
  enum class EntryKind { kFile, kFolder, kLink, kOther };
  struct Entry {
    std::string name;
    EntryKind kind;
  };

  // Opens a folder by path. Links on the path are followed: it is the
  // caller's own folder (for example $XDG_DATA_HOME), not a name we placed.
  static FolderFd open(const std::filesystem::path& folder);

  FolderFd(FolderFd&& other) noexcept;
  FolderFd& operator=(FolderFd&& other) noexcept;
  FolderFd(const FolderFd&) = delete;
  FolderFd& operator=(const FolderFd&) = delete;
  ~FolderFd();

  // The child folder, or none when nothing has the name. A link is ELOOP,
  // anything that is not a folder ENOTDIR.
  std::optional<FolderFd> open_folder(std::string_view name) const;
  // As open_folder, creating the folder first (mode less the umask) when
  // nothing has the name. An existing folder keeps its mode. The caller
  // syncs this folder to make a new entry durable.
  FolderFd make_folder(std::string_view name, mode_t mode = 0700) const;

  // What the name is, without following a link; none when it is missing.
  std::optional<EntryKind> kind_of(std::string_view name) const;
  // Every entry but "." and "..", in no particular order.
  std::vector<Entry> entries() const;

  // The first `limit` bytes of a regular file (a caller that bounds a size
  // asks for one byte more than it accepts); none when the file is missing.
  std::optional<std::string> read(std::string_view name, std::size_t limit) const;

  // Creates the file exclusively (EEXIST when the name is taken), writes all
  // bytes and syncs the file. On failure the new file is removed. The caller
  // syncs this folder to make the new entry durable.
  void create_file(std::string_view name, std::string_view bytes, mode_t mode = 0600) const;
  // Writes `bytes` to the new, exclusive file `temporary`, syncs it, renames
  // it over `name` and syncs this folder. On failure the temporary is
  // removed and `name` is as it was.
  void replace_file(std::string_view name, std::string_view temporary, std::string_view bytes,
                    mode_t mode = 0600) const;
  // Renames `from` over `to` within this folder (neither name is followed)
  // and syncs the folder.
  void rename_file(std::string_view from, std::string_view to) const;
  // Creates the file when missing (an existing one keeps its bytes) and syncs
  // it. The caller syncs this folder.
  void touch_file(std::string_view name, mode_t mode = 0600) const;
  // Removes the entry (a link itself, never its target); false when nothing
  // had the name. A folder is EISDIR.
  bool remove_file(std::string_view name) const;

  // Makes the folder's entries durable.
  void sync() const;

  int descriptor() const noexcept { return fd_; }

 private:
  explicit FolderFd(int fd) noexcept : fd_(fd) {}

  int fd_ = -1;
};

}  // namespace elvarin::core
