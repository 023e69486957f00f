// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>

namespace elvarin::storage {

// An exclusive flock(2) on a lock file, held for the object's life. Processes
// (and store objects) sharing a data folder take turns through it, so that
// reading, creating and deleting the data key is one critical section
// across all of them. The file is created empty with mode 0600 and left in
// place. Construction blocks until the lock is granted; a file that cannot
// be opened or locked is core::OSError. One thread per object.
class KeyFileLock {
 public:
  explicit KeyFileLock(const std::filesystem::path& file);
  ~KeyFileLock();

  KeyFileLock(const KeyFileLock&) = delete;
  KeyFileLock& operator=(const KeyFileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace elvarin::storage
