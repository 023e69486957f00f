// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/recovery_words_temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/user_folders.h"

namespace elvarin::custody {
namespace {

constexpr std::string_view kRecordName = "recovery-words-saves";
// Entries exist only while a save runs or after one was cut short: a few
// at most. A record past these bounds is read as far as it goes.
constexpr long long kMaxRecordBytes = 64 * 1024;
constexpr std::size_t kMaxRecordedFolders = 32;

bool is_lower_hex(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Each folder ends with a NUL, which no path holds.
std::vector<std::string> read_record(const std::filesystem::path& record) {
  std::string bytes;
  try {
    bytes = core::read_bytes_bounded(record, kMaxRecordBytes, true);
  } catch (...) {
    // Missing, or unreadable: there is nothing to go by.
    return {};
  }
  std::vector<std::string> folders;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t end = bytes.find('\0', at);
    if (end == std::string::npos) break;
    if (end > at) folders.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  return folders;
}

void write_record(const std::filesystem::path& record, const std::vector<std::string>& folders) {
  if (folders.empty()) {
    std::error_code ignored;
    std::filesystem::remove(record, ignored);
    return;
  }
  std::string bytes;
  for (const std::string& folder : folders) bytes.append(folder).push_back('\0');
  core::ensure_private_directory(record.parent_path());
  core::atomic_write_bytes(record, bytes, 0600);
}

std::string absolute_text(const std::filesystem::path& folder) {
  return std::filesystem::absolute(folder.empty() ? std::filesystem::path(".") : folder).lexically_normal().string();
}

}  // namespace

std::mutex& words_save_lock() noexcept {
  static std::mutex lock;
  return lock;
}

bool is_words_temporary_name(std::string_view name) noexcept {
  constexpr std::size_t kRandom = 2 * kWordsTemporaryRandomBytes;
  if (name.size() != kWordsTemporaryPrefix.size() + kRandom + kWordsTemporarySuffix.size()) return false;
  if (!name.starts_with(kWordsTemporaryPrefix) || !name.ends_with(kWordsTemporarySuffix)) return false;
  const std::string_view random = name.substr(kWordsTemporaryPrefix.size(), kRandom);
  return std::all_of(random.begin(), random.end(), is_lower_hex);
}

bool remove_words_temporaries(int folder, const UnlinkCall& unlink) noexcept {
  try {
    // The listing gets its own descriptor, so `folder` stays the caller's.
    const int listing = ::dup(folder);
    if (listing < 0) return false;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
      ::close(listing);
      return false;
    }
    ::rewinddir(dir);
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(dir)) {
      if (is_words_temporary_name(entry->d_name)) found.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    const uid_t self = ::geteuid();
    bool clean = true;
    for (const std::string& name : found) {
      struct stat info {};
      if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // Not of our making: never ours to remove.
      if (!S_ISREG(info.st_mode) || info.st_uid != self) continue;
      const int removed = unlink ? unlink(folder, name.c_str()) : ::unlinkat(folder, name.c_str(), 0);
      if (removed != 0 && errno != ENOENT) clean = false;
    }
    return clean;
  } catch (...) {
    return false;
  }
}

std::filesystem::path default_words_save_record() { return core::user_data_dir() / kRecordName; }

bool record_words_save_folder(const std::filesystem::path& record, const std::filesystem::path& folder) noexcept {
  try {
    std::vector<std::string> folders = read_record(record);
    const std::string entry = absolute_text(folder);
    if (std::find(folders.begin(), folders.end(), entry) != folders.end()) return true;
    // The oldest entries are the least likely still to matter.
    if (folders.size() >= kMaxRecordedFolders) folders.erase(folders.begin());
    folders.push_back(entry);
    write_record(record, folders);
    return true;
  } catch (...) {
    return false;
  }
}

void forget_words_save_folder(const std::filesystem::path& record, const std::filesystem::path& folder) noexcept {
  try {
    std::vector<std::string> folders = read_record(record);
    const auto kept = std::remove(folders.begin(), folders.end(), absolute_text(folder));
    if (kept == folders.end()) return;
    folders.erase(kept, folders.end());
    write_record(record, folders);
  } catch (...) {
    // Kept: the next start-up finds the folder clean and drops it then.
  }
}

std::size_t remove_recorded_words_temporaries(const std::filesystem::path& record) noexcept {
  try {
    const std::lock_guard guard(words_save_lock());
    const std::vector<std::string> folders = read_record(record);
    if (folders.empty()) return 0;
    std::vector<std::string> kept;
    std::size_t cleaned = 0;
    for (const std::string& folder : folders) {
      // The user's chosen folder: links on its path are followed, as the
      // save followed them.
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) {
        // Gone with whatever it held; anything else may pass.
        if (errno != ENOENT && errno != ENOTDIR) kept.push_back(folder);
        continue;
      }
      const bool clean = remove_words_temporaries(fd);
      if (clean) (void)::fsync(fd);
      ::close(fd);
      if (clean) {
        ++cleaned;
      } else {
        kept.push_back(folder);
      }
    }
    write_record(record, kept);
    return cleaned;
  } catch (...) {
    return 0;
  }
}

}  // namespace elvarin::custody
