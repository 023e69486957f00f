// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A journal file system that hands every call to the real one, for fakes
// that change only a call or two.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "audio/journal/journal_file_system.h"

namespace elvarin::test_support {

// Forwards every journal file operation, with its arguments and result unchanged, to the object
// that system_journal_file_system() returns. A fake derives from this class, overrides just the
// calls it wants to change and reaches the genuine operation through real(), as
// PowerCutJournalFileSystem does for fsync. The class keeps no state, so whatever a fake remembers
// between calls, and the locking for it, belongs to the fake.
class PassThroughJournalFileSystem : public audio::JournalFileSystem {
 public:
  int lstat_at(int folder, const char* name, struct stat* out) override { return real().lstat_at(folder, name, out); }
  int fstat(int fd, struct stat* out) override { return real().fstat(fd, out); }
  int open_at(int folder, const char* name, int flags, mode_t mode) override {
    return real().open_at(folder, name, flags, mode);
  }
  int close(int fd) override { return real().close(fd); }
  ssize_t write(int fd, const void* data, std::size_t size) override { return real().write(fd, data, size); }
  ssize_t pread(int fd, void* data, std::size_t size, off_t offset) override {
    return real().pread(fd, data, size, offset);
  }
  int fsync(int fd) override { return real().fsync(fd); }
  int ftruncate(int fd, off_t size) override { return real().ftruncate(fd, size); }
  int fchmod(int fd, mode_t mode) override { return real().fchmod(fd, mode); }
  int rename_at(int folder, const char* from, const char* to) override { return real().rename_at(folder, from, to); }
  int unlink_at(int folder, const char* name) override { return real().unlink_at(folder, name); }
  std::optional<std::uint64_t> free_bytes(int folder) override { return real().free_bytes(folder); }

 protected:
  // Lets an override do the genuine operation; calling its own virtual method there would re-enter
  // the override without end.
  static audio::JournalFileSystem& real() { return audio::system_journal_file_system(); }
};

}  // namespace elvarin::test_support
