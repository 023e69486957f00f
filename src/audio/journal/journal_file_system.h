// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace elvarin::audio {

// The system calls the recording journal makes on files, behind one port
// so tests can inject faults (a failed write, a full volume, a swap staged
// between an attribute test and the open). Every name is one component
// resolved relative to an open folder descriptor. Each call returns what
// its POSIX counterpart returns and sets errno the same way.
//
// Thread: any thread; implementations hold no state of their own or guard it.
class JournalFileSystem {
 public:
  virtual ~JournalFileSystem() = default;

  // fstatat without following a link.
  virtual int lstat_at(int folder, const char* name, struct stat* out) = 0;
  virtual int fstat(int fd, struct stat* out) = 0;
  virtual int open_at(int folder, const char* name, int flags, mode_t mode) = 0;
  virtual int close(int fd) = 0;
  virtual ssize_t write(int fd, const void* data, std::size_t size) = 0;
  virtual ssize_t pread(int fd, void* data, std::size_t size, off_t offset) = 0;
  virtual int fsync(int fd) = 0;
  virtual int ftruncate(int fd, off_t size) = 0;
  virtual int fchmod(int fd, mode_t mode) = 0;
  virtual int rename_at(int folder, const char* from, const char* to) = 0;
  virtual int unlink_at(int folder, const char* name) = 0;
  // unlinkat with AT_REMOVEDIR: removes an empty folder.
  virtual int remove_folder_at(int folder, const char* name);
  // Bytes an unprivileged writer may still use on the folder's volume
  // (fstatvfs: f_bavail * f_frsize), or none with errno set.
  virtual std::optional<std::uint64_t> free_bytes(int folder) = 0;
};

// The real calls; lives for the whole program.
JournalFileSystem& system_journal_file_system();

}  // namespace elvarin::audio
