// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/journal/journal_file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace elvarin::audio {
namespace {

// Passes the journal's file operations straight to POSIX calls, with no retry or translation, so
// short counts, interruptions and errno reach the caller unchanged. One stateless instance serves
// the whole program through the interface reference.
class SystemJournalFileSystem final : public JournalFileSystem {
 public:
  int lstat_at(int folder, const char* name, struct stat* out) override {
    return ::fstatat(folder, name, out, AT_SYMLINK_NOFOLLOW);
  }
  int fstat(int fd, struct stat* out) override { return ::fstat(fd, out); }
  int open_at(int folder, const char* name, int flags, mode_t mode) override {
    return ::openat(folder, name, flags, mode);
  }
  int close(int fd) override { return ::close(fd); }
  ssize_t write(int fd, const void* data, std::size_t size) override { return ::write(fd, data, size); }
  ssize_t pread(int fd, void* data, std::size_t size, off_t offset) override { return ::pread(fd, data, size, offset); }
  int fsync(int fd) override { return ::fsync(fd); }
  int ftruncate(int fd, off_t size) override { return ::ftruncate(fd, size); }
  int fchmod(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
  int rename_at(int folder, const char* from, const char* to) override { return ::renameat(folder, from, folder, to); }
  // Flag 0 unlinks files only; folders go through remove_folder_at.
  int unlink_at(int folder, const char* name) override { return ::unlinkat(folder, name, 0); }
  std::optional<std::uint64_t> free_bytes(int folder) override {
    struct statvfs info {};
    if (::fstatvfs(folder, &info) != 0) return std::nullopt;
    // Both factors are widened before multiplying: 1000 free blocks of 4096 bytes give 4096000.
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
  }
};

}  // namespace

// Has a body in the interface, so an implementation that does not override it, such as
// SystemJournalFileSystem, makes the real call.
int JournalFileSystem::remove_folder_at(int folder, const char* name) { return ::unlinkat(folder, name, AT_REMOVEDIR); }

JournalFileSystem& system_journal_file_system() {
  // Built on the first call; the language makes that initialisation thread-safe.
  static SystemJournalFileSystem instance;
  return instance;
}

}  // namespace elvarin::audio
