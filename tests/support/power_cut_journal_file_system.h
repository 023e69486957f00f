// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A journal file system that remembers what a power cut would keep, so a
// test can copy out the state a cut at any moment leaves behind.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "support/pass_through_journal_file_system.h"

namespace elvarin::test_support {

// The real calls. Each successful fsync is remembered: of a file, its bytes
// at that moment; of a folder, which name held which file at that moment.
// Thread: any thread.
class PowerCutJournalFileSystem final : public PassThroughJournalFileSystem {
 public:
  int fsync(int fd) override {
    const int result = real().fsync(fd);
    if (result == 0) remember(fd);
    return result;
  }

  // Copies the folder tree `from` to `to` as a cut now would leave it:
  // every folder; in each folder synced through this port, only the files
  // its last sync named, each holding the bytes of its last own sync (none
  // when it was never synced); no file of a folder never synced here.
  void cut(const std::filesystem::path& from, const std::filesystem::path& to) const {
    namespace fs = std::filesystem;
    std::lock_guard lock(mutex_);
    const fs::path base = fs::canonical(from);
    fs::create_directories(to);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(base)) {
      const fs::path target = to / fs::relative(entry.path(), base);
      if (entry.is_directory()) {
        fs::create_directories(target);
        continue;
      }
      const auto folder = names_.find(entry.path().parent_path().string());
      if (folder == names_.end()) continue;
      const auto name = folder->second.find(entry.path().filename().string());
      if (name == folder->second.end()) continue;
      const auto kept = bytes_.find(name->second);
      std::ofstream(target, std::ios::binary) << (kept == bytes_.end() ? std::string() : kept->second);
    }
  }

 private:
  void remember(int fd) {
    namespace fs = std::filesystem;
    struct stat info {};
    if (real().fstat(fd, &info) != 0) return;
    const fs::path at = fs::read_symlink("/proc/self/fd/" + std::to_string(fd));
    std::lock_guard lock(mutex_);
    if (S_ISDIR(info.st_mode)) {
      std::map<std::string, ino_t>& names = names_[at.string()];
      names.clear();
      for (const fs::directory_entry& entry : fs::directory_iterator(at)) {
        struct stat file {};
        if (::lstat(entry.path().c_str(), &file) == 0 && S_ISREG(file.st_mode)) {
          names[entry.path().filename().string()] = file.st_ino;
        }
      }
    } else if (S_ISREG(info.st_mode)) {
      // Read through a new descriptor: the synced one may be write-only.
      std::ifstream in(at, std::ios::binary);
      bytes_[info.st_ino] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, ino_t>> names_;  // by folder path
  std::map<ino_t, std::string> bytes_;                         // by inode
};

}  // namespace elvarin::test_support
