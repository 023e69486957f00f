// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/database_files.h"

#include <cerrno>
#include <cstdio>

#include "core/error.h"
#include "core/files.h"

namespace elvarin::storage {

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

std::filesystem::path with_suffix(const std::filesystem::path& file, std::string_view suffix) {
  std::filesystem::path out = file;
  out += std::string(suffix);
  return out;
}

bool is_retryable_file_error(int errno_value) noexcept {
  return errno_value == EACCES || errno_value == EBUSY || errno_value == EPERM;
}

}  // namespace elvarin::storage
