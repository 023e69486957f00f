// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace elvarin::test_support {

// Status a child gives when its body let an exception out.
inline constexpr int kChildThrew = 125;

// Starts `body` in a fork()ed child; the child leaves with _exit(body()),
// skipping destructors and leak checks as a killed process would. The
// caller must have no other threads running. Returns the child's pid, or
// -1 when fork fails.
inline pid_t start_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  int status = kChildThrew;
  try {
    status = body();
  } catch (...) {
    // status keeps kChildThrew for the parent to see.
  }
  ::_exit(status);
}

// Waits for a child: its exit status, 128 + the signal that ended it, or -1.
inline int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Runs `body` in a child to the end and answers its status.
inline int run_in_child(const std::function<int()>& body) {
  const pid_t pid = start_child(body);
  return pid < 0 ? -1 : wait_child(pid);
}

}  // namespace elvarin::test_support
