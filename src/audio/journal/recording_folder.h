// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/journal/journal_file_system.h"
#include "core/folder_fd.h"

namespace elvarin::audio {

// (device, inode) of a file or folder.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The data folder and the journal root inside it, both held open, so that
// the recording folders opened beneath them share one pair of handles: a
// listing opens them once for all its journals instead of once per file.
// The root's identity is taken from the open handle.
//
// Failures as RecordingFolder's below.
// Thread: any thread; the object is immutable after opening.
class JournalRoot {
 public:
  // Opens <data folder>/recording-recovery. With `create` a missing root is
  // made (0700); without it a missing one is core::FileNotFoundError. A root
  // that is a link is RecordingCorruptError "The recording recovery root is
  // an unsafe filesystem link.".
  static std::shared_ptr<const JournalRoot> open(const std::filesystem::path& data_folder, bool create,
                                                 JournalFileSystem& fs = system_journal_file_system());
  // Holds a data folder and a root the caller opened already (the root
  // opened from the data folder without following a link).
  static std::shared_ptr<const JournalRoot> adopt(core::FolderFd data, core::FolderFd root,
                                                  JournalFileSystem& fs = system_journal_file_system());

  JournalFileSystem& fs() const noexcept { return fs_; }
  const core::FolderFd& data() const noexcept { return data_; }
  const core::FolderFd& folder() const noexcept { return root_; }
  FileIdentity identity() const noexcept { return identity_; }

 private:
  JournalRoot(JournalFileSystem& fs, core::FolderFd data, core::FolderFd root);

  JournalFileSystem& fs_;
  core::FolderFd data_;
  core::FolderFd root_;
  FileIdentity identity_;
};

// One recording's folder inside the journal root, both held open by
// descriptor (O_DIRECTORY | O_NOFOLLOW), so every file operation is
// relative to the folders verified here and no link is followed. The
// identity tests compare fstat of the open handles with the entries at
// their names, so a check binds to the file used, with no window between.
//
// Failures are RecordingCorruptError with the journal's fixed texts (the
// operating system's error attached as the cause), or core::OSError
// carrying errno and fixed text: never a path or an id.
//
// Thread: any thread; the object is immutable after opening.
class RecordingFolder {
 public:
  // Opens <data folder>/recording-recovery/<recording id>. With `create`
  // missing folders are made (0700); without it a missing one is
  // core::FileNotFoundError. A root that is a link is RecordingCorruptError
  // "The recording recovery root is an unsafe filesystem link.", a
  // recording folder that is one "The secure recording directory is an
  // unsafe filesystem link.".
  static std::shared_ptr<const RecordingFolder> open(const std::filesystem::path& data_folder,
                                                     const std::string& recording_id, bool create,
                                                     JournalFileSystem& fs = system_journal_file_system());
  // The same inside a root held open already (its file-system port is
  // used).
  static std::shared_ptr<const RecordingFolder> open(std::shared_ptr<const JournalRoot> root,
                                                     const std::string& recording_id, bool create);

  JournalFileSystem& fs() const noexcept { return fs_; }
  int descriptor() const noexcept { return recording_.descriptor(); }

  // Opens one file of the folder without following a link and binds the
  // handle to the verified entry (the journal's safe open). None only when
  // the file is absent, `missing_ok` and the flags do not create; a missing
  // file that is not accepted is core::FileNotFoundError. The descriptor is
  // registered with the diagnostics under `stage`.
  // With `attributes`, the handle's attributes taken by the identity test
  // are stored there.
  std::optional<int> open_file(std::string_view name, int flags, bool missing_ok, std::string_view stage,
                               mode_t mode = 0600, struct stat* attributes = nullptr) const;
  // Proves that the handle is still the regular, singly linked file at the
  // name inside unchanged, link-free folders; returns its attributes.
  struct stat validate_open_file(std::string_view name, int fd) const;
  // The file tests on an existing entry: RecordingCorruptError for a link,
  // a non-regular file or a second hard link; false when it is absent.
  bool check_file_entry(std::string_view name, std::string_view unreadable_message) const;
  // The root and the recording folder are still the link-free folders held
  // open (RecordingCorruptError otherwise).
  void verify_folders() const;
  // Renames within the folder through the port; core::OSError with errno.
  void rename_file(std::string_view from, std::string_view to) const;
  // Removes the entry; false when it was absent; core::OSError otherwise.
  bool remove_file(std::string_view name) const;
  // Folder entries durable; ignores failures, as the journal does.
  void sync() const noexcept;
  // Bytes free on the folder's volume, or none with errno set.
  std::optional<std::uint64_t> free_bytes() const;

  // Closes through the port, logging the close under `stage`; the errno of
  // a failed close, or none.
  std::optional<int> close_file(int fd, std::string_view stage) const noexcept;

 private:
  RecordingFolder(std::shared_ptr<const JournalRoot> root, core::FolderFd recording, std::string recording_name);
  struct FolderIdentities {
    FileIdentity root;
    FileIdentity recording;
  };
  FolderIdentities check_folders() const;
  void check_folders_unchanged(const FolderIdentities& remembered) const;

  JournalFileSystem& fs_;
  const std::shared_ptr<const JournalRoot> root_;
  core::FolderFd recording_;
  std::string recording_name_;
  FolderIdentities held_;
};

// Writes every byte, repeating partial writes: core::OSError with errno on
// failure, "recording journal write made no progress" for a write of 0.
void write_all(JournalFileSystem& fs, int fd, std::span<const std::byte> bytes);
// Reads from `offset` until `count` bytes or end of file.
std::vector<std::byte> read_exact(JournalFileSystem& fs, int fd, std::uint64_t offset, std::size_t count);
// The same into a caller's buffer, until it is full or the file ends; the
// number of bytes read.
std::size_t read_exact_into(JournalFileSystem& fs, int fd, std::uint64_t offset, std::span<std::byte> out);

}  // namespace elvarin::audio
