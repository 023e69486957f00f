// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

#include "core/clock.h"

namespace elvarin::storage {

// The file-system calls the meeting cache makes on its database files, as a
// port so that tests can make a file look held open by another process.
// Failures are core::OSError carrying errno. Any thread.
class DatabaseFileSystem {
 public:
  virtual ~DatabaseFileSystem() = default;
  virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // Removing a missing file succeeds.
  virtual void remove(const std::filesystem::path& file);
  // Flushes the folder after a publish or removal.
  virtual void flush_folder(const std::filesystem::path& folder);
};

DatabaseFileSystem& system_database_files();

// The SQLite companions every database file is handled with.
inline constexpr std::array<std::string_view, 3> kCompanionSuffixes = {"-wal", "-journal", "-shm"};

std::filesystem::path with_suffix(const std::filesystem::path& file, std::string_view suffix);

// True for the errors a file held open elsewhere gives: EACCES, EBUSY, EPERM.
bool is_retryable_file_error(int errno_value) noexcept;

// Runs a rename or removal up to four times, waiting 25, 50 and then 75 ms
// after a retryable failure; any other failure, and the fourth, is raised.
template <class Operation>
void retry_file_operation(core::Sleeper& sleeper, Operation&& operation);

}  // namespace elvarin::storage

#include "storage/database_files_inl.h"
