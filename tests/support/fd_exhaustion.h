// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace elvarin::test_support {

// Uses up the process's file descriptors for the life of the object, so the
// code under test meets EMFILE once it needs more than `spare` at a time.
// The soft RLIMIT_NOFILE is lowered to just above the highest open
// descriptor first, so this takes only a few. Both are restored on
// destruction. Not thread-safe: nothing else may open files meanwhile.
class FdExhaustion {
 public:
  explicit FdExhaustion(int spare = 0) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest_open_fd() + 1 + spare);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
    for (int i = 0; i < spare && !held_.empty(); ++i) {
      ::close(held_.back());
      held_.pop_back();
    }
  }
  ~FdExhaustion() {
    for (int fd : held_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  FdExhaustion(const FdExhaustion&) = delete;
  FdExhaustion& operator=(const FdExhaustion&) = delete;

 private:
  static int highest_open_fd() {
    int highest = 2;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return 1024;
    while (const dirent* entry = ::readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      if (fd > highest && fd != ::dirfd(dir)) highest = fd;
    }
    ::closedir(dir);
    return highest;
  }

  rlimit saved_{};
  std::vector<int> held_;
};

}  // namespace elvarin::test_support
