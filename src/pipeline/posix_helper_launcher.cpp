// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "pipeline/helper_process.h"

extern char** environ;

namespace elvarin::pipeline {
namespace {

constexpr auto kExitPollInterval = std::chrono::milliseconds(5);

void close_fd(std::atomic<int>& fd) noexcept {
  const int old = fd.exchange(-1);
  if (old >= 0) ::close(old);
}

class PosixHelperProcess final : public HelperProcess {
 public:
  PosixHelperProcess(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}

  ~PosixHelperProcess() override {
    close_fd(input_);
    close_fd(output_);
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

  bool running() noexcept override { return !reap(WNOHANG); }

  std::ptrdiff_t read_output(char* buffer, std::size_t max) noexcept override {
    const int fd = output_.load();
    if (fd < 0) return -1;
    for (;;) {
      const ssize_t got = ::read(fd, buffer, max);
      if (got >= 0 || errno != EINTR) return got;
    }
  }

  void close_output() noexcept override { close_fd(output_); }
  void close_input() noexcept override { close_fd(input_); }

  void terminate() noexcept override {
    if (running()) ::kill(pid_, SIGTERM);
  }
  void kill() noexcept override {
    if (running()) ::kill(pid_, SIGKILL);
  }

  bool wait_exit(std::chrono::milliseconds timeout) noexcept override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kExitPollInterval);
    }
    return true;
  }

 private:
  // True once the child has been reaped (by this call or an earlier one).
  bool reap(int options) noexcept {
    std::lock_guard lock(mutex_);
    if (reaped_) return true;
    int status = 0;
    pid_t got = -1;
    do {
      got = ::waitpid(pid_, &status, options);
    } while (got < 0 && errno == EINTR);
    if (got == pid_ || (got < 0 && errno == ECHILD)) reaped_ = true;
    return reaped_;
  }

  const pid_t pid_;
  std::atomic<int> input_;
  std::atomic<int> output_;
  std::mutex mutex_;
  bool reaped_ = false;  // guarded by mutex_; the pid is not ours to signal after
};

// Owns the spawn's C objects and the pipe ends until they are handed over.
struct SpawnParts {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool actions_ready = false;
  bool attributes_ready = false;
  std::array<int, 2> input{-1, -1};
  std::array<int, 2> output{-1, -1};

  ~SpawnParts() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
    for (const int fd : {input[0], input[1], output[0], output[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

class PosixHelperLauncher final : public HelperLauncher {
 public:
  std::shared_ptr<HelperProcess> start(const std::vector<std::string>& argv) noexcept override {
    if (argv.empty()) return nullptr;
    try {
      SpawnParts parts;
      if (::pipe2(parts.input.data(), O_CLOEXEC) != 0 || ::pipe2(parts.output.data(), O_CLOEXEC) != 0) return nullptr;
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
      if (posix_spawn_file_actions_adddup2(&parts.actions, parts.input[0], STDIN_FILENO) != 0 ||
          posix_spawn_file_actions_adddup2(&parts.actions, parts.output[1], STDOUT_FILENO) != 0 ||
          posix_spawn_file_actions_addopen(&parts.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0 ||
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
      if (posix_spawn(&pid, argv[0].c_str(), &parts.actions, &parts.attributes, args.data(), environ) != 0) {
        return nullptr;
      }
      auto process = std::make_shared<PosixHelperProcess>(pid, parts.input[1], parts.output[0]);
      parts.input[1] = -1;
      parts.output[0] = -1;
      return process;
    } catch (...) {
      return nullptr;  // out of memory: the same as a program that did not start
    }
  }
};

}  // namespace

std::shared_ptr<HelperLauncher> make_posix_helper_launcher() { return std::make_shared<PosixHelperLauncher>(); }

}  // namespace elvarin::pipeline
