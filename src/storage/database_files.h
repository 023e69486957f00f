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

// Creates `file` empty with mode 0600 when it does not exist yet, so that
// SQLite (which gives a journal the mode of its database) never makes a
// file other users can read. An existing file is not opened: closing a
// descriptor of it would drop this process's SQLite locks on it.
void create_private_file(const std::filesystem::path& file);

// Takes group and other access away from a regular file of ours, by path
// (no descriptor is opened, for the same reason). A missing file, a link or
// a file of another owner is left as it is.
void restrict_to_owner(const std::filesystem::path& file);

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
