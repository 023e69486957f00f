// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/key_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "core/error.h"

namespace elvarin::storage {

// Opens the lock file and waits for its turn; the descriptor kept carries the lock until the
// destructor closes it.
KeyFileLock::KeyFileLock(const std::filesystem::path& file) {
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) core::raise_os_error("The local cache key lock could not be opened.", errno);
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Saved first, since close may change errno; closed here because a throwing constructor never
    // reaches the destructor.
    const int error = errno;
    ::close(fd_);
    core::raise_os_error("The local cache key lock could not be taken.", error);
  }
}

// Closing the only descriptor releases the lock.
KeyFileLock::~KeyFileLock() { ::close(fd_); }

}  // namespace elvarin::storage
