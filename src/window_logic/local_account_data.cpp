// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/local_account_data.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace elvarin::window_logic {
namespace {

// Caches the data folder holds for the signed-in account, in probing order.
constexpr const char* kAccountCaches[] = {"note_styles.json", "custom_vocabulary.json",
                                          "pending-remote-meeting-cleanup.json"};

// A store that does not answer has_local_data is listed instead.
bool rows_present(storage::MeetingStore& store) {
  try {
    return store.has_local_data();
  } catch (const storage::NotSupportedError&) {
    // Falls back to listing.
  } catch (...) {
    return true;
  }
  try {
    if (!store.list().empty()) return true;
  } catch (...) {
    return true;
  }
  try {
    if (!store.list_folders().empty()) return true;
  } catch (...) {
    return true;
  }
  return false;
}

// True for a file above 0 bytes and for any failure other than absence.
bool cache_file_present(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno != ENOENT;
  return info.st_size > 0;
}

bool recordings_present(const std::filesystem::path& folder) {
  std::error_code error;
  const auto status = std::filesystem::status(folder, error);
  if (error) return status.type() != std::filesystem::file_type::not_found;
  if (status.type() != std::filesystem::file_type::directory) return false;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return true;
  return entries != std::filesystem::directory_iterator();
}

}  // namespace

bool local_account_data_present(const core::AppConfig& config, storage::MeetingStore& store) {
  if (rows_present(store)) return true;
  if (config.data_dir.empty()) return false;
  const std::filesystem::path data_dir(config.data_dir);
  for (const char* name : kAccountCaches) {
    if (cache_file_present(data_dir / name)) return true;
  }
  return recordings_present(data_dir / "recording-recovery");
}

}  // namespace elvarin::window_logic
