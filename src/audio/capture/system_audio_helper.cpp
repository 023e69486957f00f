// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/capture/system_audio_helper.h"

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

extern char** environ;

namespace elvarin::audio {
namespace {

constexpr auto kExitPoll = std::chrono::milliseconds(5);

class PosixHelperProcess final : public SystemAudioHelperProcess {
 public:
  PosixHelperProcess(pid_t pid, int output, int error) : pid_(pid), output_(output), error_(error) {}

  ~PosixHelperProcess() override {
    close_pipes();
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

  bool exited() noexcept override { return reap(WNOHANG); }
  int output_fd() const noexcept override { return output_.load(); }
  int error_fd() const noexcept override { return error_.load(); }

  void close_pipes() noexcept override {
    for (std::atomic<int>* fd : {&output_, &error_}) {
      const int old = fd->exchange(-1);
      if (old >= 0) ::close(old);
    }
  }

  void terminate() noexcept override {
    if (!exited()) ::kill(pid_, SIGTERM);
  }
  void kill() noexcept override {
    if (!exited()) ::kill(pid_, SIGKILL);
  }

  bool wait_exit(std::chrono::duration<double> timeout) noexcept override {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    while (!exited()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kExitPoll);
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
  std::atomic<int> output_;
  std::atomic<int> error_;
  std::mutex mutex_;
  bool reaped_ = false;  // guarded by mutex_; the pid is not ours to signal after
};

// Owns the spawn's C objects and the pipe ends until they are handed over.
struct SpawnParts {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool actions_ready = false;
  bool attributes_ready = false;
  std::array<int, 2> output{-1, -1};
  std::array<int, 2> error{-1, -1};

  ~SpawnParts() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
    for (const int fd : {output[0], output[1], error[0], error[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

class PosixLauncher final : public SystemAudioHelperLauncher {
 public:
  std::shared_ptr<SystemAudioHelperProcess> launch(const std::string& path) noexcept override {
    try {
      SpawnParts parts;
      if (::pipe2(parts.output.data(), O_CLOEXEC) != 0 || ::pipe2(parts.error.data(), O_CLOEXEC) != 0) return nullptr;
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
      if (posix_spawn_file_actions_addopen(&parts.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
          posix_spawn_file_actions_adddup2(&parts.actions, parts.output[1], STDOUT_FILENO) != 0 ||
          posix_spawn_file_actions_adddup2(&parts.actions, parts.error[1], STDERR_FILENO) != 0 ||
          posix_spawn_file_actions_addclosefrom_np(&parts.actions, STDERR_FILENO + 1) != 0 ||
          posix_spawnattr_setsigmask(&parts.attributes, &none) != 0 ||
          posix_spawnattr_setsigdefault(&parts.attributes, &defaults) != 0 ||
          posix_spawnattr_setflags(&parts.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0) {
        return nullptr;
      }
      std::array<char*, 2> args{const_cast<char*>(path.c_str()), nullptr};
      pid_t pid = -1;
      if (posix_spawn(&pid, path.c_str(), &parts.actions, &parts.attributes, args.data(), environ) != 0) {
        return nullptr;
      }
      auto process = std::make_shared<PosixHelperProcess>(pid, parts.output[0], parts.error[0]);
      parts.output[0] = -1;
      parts.error[0] = -1;
      return process;
    } catch (...) {
      return nullptr;  // out of memory: the same as a helper that did not start
    }
  }
};

}  // namespace

std::shared_ptr<SystemAudioHelperLauncher> make_posix_system_audio_launcher() {
  return std::make_shared<PosixLauncher>();
}

}  // namespace elvarin::audio
