// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <thread>

extern char** environ;

namespace elvarin::core {
namespace {

constexpr auto kExitPoll = std::chrono::milliseconds(5);

void close_fd(std::atomic<int>& fd) noexcept {
  const int old = fd.exchange(-1);
  if (old >= 0) ::close(old);
}

// Owns the spawn's C objects and the pipe ends until they are handed over.
// pipes[n] is the pipe of standard stream n: [0] its read end, [1] its write end.
struct SpawnParts {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool actions_ready = false;
  bool attributes_ready = false;
  std::array<std::array<int, 2>, 3> pipes{{{-1, -1}, {-1, -1}, {-1, -1}}};

  ~SpawnParts() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
    for (const auto& pipe : pipes) {
      for (const int fd : pipe) {
        if (fd >= 0) ::close(fd);
      }
    }
  }

  // The end the child uses for stream `target`, and the end we keep.
  static int child_end(int target) noexcept { return target == STDIN_FILENO ? 0 : 1; }

  bool add_stream(int target, ChildStream stream, int descriptor = -1) noexcept {
    if (stream == ChildStream::descriptor) {
      return target == STDIN_FILENO && descriptor >= 0 &&
             posix_spawn_file_actions_adddup2(&actions, descriptor, target) == 0;
    }
    if (stream == ChildStream::null_device) {
      const int flags = target == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0) == 0;
    }
    auto& pipe = pipes[static_cast<std::size_t>(target)];
    return ::pipe2(pipe.data(), O_CLOEXEC) == 0 &&
           posix_spawn_file_actions_adddup2(&actions, pipe[static_cast<std::size_t>(child_end(target))], target) == 0;
  }

  // Hands over our end of stream `target`'s pipe; -1 when it has none.
  int take_parent_end(int target) noexcept {
    auto& fd = pipes[static_cast<std::size_t>(target)][static_cast<std::size_t>(1 - child_end(target))];
    const int taken = fd;
    fd = -1;
    return taken;
  }
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, ChildStreams streams) noexcept {
  return start(argv, streams, environ);
}

std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, ChildStreams streams,
                                                  const std::vector<std::string>& environment) noexcept {
  try {
    std::vector<char*> entries;
    entries.reserve(environment.size() + 1);
    for (const std::string& entry : environment) entries.push_back(const_cast<char*>(entry.c_str()));
    entries.push_back(nullptr);
    return start(argv, streams, entries.data());
  } catch (...) {
    return nullptr;  // out of memory: the same as a program that did not start
  }
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, ChildStreams streams,
                                                  char* const* environment) noexcept {
  if (argv.empty()) return nullptr;
  try {
    SpawnParts parts;
    if (posix_spawn_file_actions_init(&parts.actions) != 0) return nullptr;
    parts.actions_ready = true;
    if (posix_spawnattr_init(&parts.attributes) != 0) return nullptr;
    parts.attributes_ready = true;

    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    if (!parts.add_stream(STDIN_FILENO, streams.input, streams.input_descriptor) ||
        !parts.add_stream(STDOUT_FILENO, streams.output) || !parts.add_stream(STDERR_FILENO, streams.error) ||
        posix_spawn_file_actions_addclosefrom_np(&parts.actions, STDERR_FILENO + 1) != 0 ||
        posix_spawnattr_setsigmask(&parts.attributes, &none) != 0 ||
        posix_spawnattr_setsigdefault(&parts.attributes, &defaults) != 0 ||
        posix_spawnattr_setflags(&parts.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0) {
      return nullptr;
    }

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0].c_str(), &parts.actions, &parts.attributes, args.data(), environment) != 0) {
      return nullptr;
    }
    // The child runs from here on: from now on only its owner may reap it.
    auto child = std::unique_ptr<ChildProcess>(new (std::nothrow) ChildProcess(pid, parts.take_parent_end(STDIN_FILENO),
                                                                               parts.take_parent_end(STDOUT_FILENO),
                                                                               parts.take_parent_end(STDERR_FILENO)));
    if (!child) {
      ::kill(pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    return child;
  } catch (...) {
    return nullptr;  // out of memory: the same as a program that did not start
  }
}

ChildProcess::ChildProcess(pid_t pid, int input, int output, int error) noexcept
    : pid_(pid), input_(input), output_(output), error_(error) {}

ChildProcess::~ChildProcess() {
  close_input();
  close_output();
  close_error();
  if (!reap(WNOHANG)) {
    // Never leave a zombie: the last owner kills it and a thread reaps it.
    ::kill(pid_, SIGKILL);
    try {
      std::thread([pid = pid_] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (...) {
      // No thread to spare: the zombie stays until this process ends.
    }
  }
}

void ChildProcess::close_input() noexcept { close_fd(input_); }
void ChildProcess::close_output() noexcept { close_fd(output_); }
void ChildProcess::close_error() noexcept { close_fd(error_); }

bool ChildProcess::exited() noexcept { return reap(WNOHANG); }

std::optional<int> ChildProcess::wait_status() noexcept {
  reap(WNOHANG);
  std::lock_guard lock(mutex_);
  return status_;
}

void ChildProcess::terminate() noexcept {
  if (!exited()) ::kill(pid_, SIGTERM);
}

void ChildProcess::kill() noexcept {
  if (!exited()) ::kill(pid_, SIGKILL);
}

bool ChildProcess::wait_exit(std::chrono::steady_clock::duration timeout) noexcept {
  if (exited()) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A descriptor of the child wakes the wait the moment it ends, where a
  // polling sleep would add up to a whole tick to every short-lived child.
  const int exit_fd = exit_descriptor();
  while (!exited()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    if (exit_fd >= 0) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      pollfd wait{exit_fd, POLLIN, 0};
      (void)::poll(&wait, 1, static_cast<int>(std::min<long long>(ms, 1000)));
    } else {
      std::this_thread::sleep_for(kExitPoll);
    }
  }
  if (exit_fd >= 0) ::close(exit_fd);
  return exited();
}

// A pidfd of the child while it is not yet reaped (its pid cannot have been
// reused then); -1 when reaped or when the system gives none.
int ChildProcess::exit_descriptor() noexcept {
  std::lock_guard lock(mutex_);
  if (reaped_) return -1;
  return open_process_descriptor(pid_);
}

int open_process_descriptor(pid_t pid) noexcept {
  // Through the system call: this C library's header declares its wrapper
  // without C linkage.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool wait_readable(int fd, std::chrono::steady_clock::duration timeout) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 1000)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

// True once the child has been reaped (by this call or an earlier one).
bool ChildProcess::reap(int options) noexcept {
  std::lock_guard lock(mutex_);
  if (reaped_) return true;
  int status = 0;
  pid_t got = -1;
  do {
    got = ::waitpid(pid_, &status, options);
  } while (got < 0 && errno == EINTR);
  if (got == pid_) {
    reaped_ = true;
    status_ = status;
  } else if (got < 0 && errno == ECHILD) {
    reaped_ = true;
  }
  return reaped_;
}

}  // namespace elvarin::core
