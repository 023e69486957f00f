// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/database_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/error.h"
#include "core/files.h"

namespace elvarin::storage {

// Wraps the file calls made on the cache's database files and turns a failed call's errno into a
// raised error. Outcomes that already satisfy the caller, such as a file that is gone before its
// removal, count as success. The error test at the end sorts out the failures worth another try.
void DatabaseFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    core::raise_os_error("The local cache file could not be renamed.", errno);
  }
}

void DatabaseFileSystem::remove(const std::filesystem::path& file) {
  if (std::remove(file.c_str()) != 0 && errno != ENOENT) {
    core::raise_os_error("The local cache file could not be removed.", errno);
  }
}

void DatabaseFileSystem::flush_folder(const std::filesystem::path& folder) { core::fsync_directory(folder); }

DatabaseFileSystem& system_database_files() {
  static DatabaseFileSystem files;
  return files;
}

void create_private_file(const std::filesystem::path& file) {
  // Mode and creation go in one call, so the file never exists with wider access. With O_EXCL an
  // existing name, even a link, gives EEXIST, which is accepted below.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno != EEXIST) core::raise_os_error("The local cache file could not be created.", errno);
}

void restrict_to_owner(const std::filesystem::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) {
    if (errno == ENOENT) return;
    core::raise_os_error("The local cache file could not be examined.", errno);
  }
  // For example, 0644 has the bits 044 for others and becomes 0600, while 0600 returns here
  // untouched.
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) == 0) return;
  if (::chmod(file.c_str(), info.st_mode & 0700) != 0 && errno != ENOENT) {
    core::raise_os_error("The local cache file could not be made private.", errno);
  }
}

std::filesystem::path with_suffix(const std::filesystem::path& file, std::string_view suffix) {
  // Appending with += adds no separator: "a.db" and "-wal" give "a.db-wal", not a file inside a
  // folder.
  std::filesystem::path out = file;
  out += std::string(suffix);
  return out;
}

bool is_retryable_file_error(int errno_value) noexcept {
  return errno_value == EACCES || errno_value == EBUSY || errno_value == EPERM;
}

}  // namespace elvarin::storage
