// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace elvarin::core {

// Where one standard stream of a child goes.
enum class ChildStream {
  null_device,  // /dev/null, read-only for input, write-only for output
  pipe,         // a close-on-exec pipe whose other end we keep
  descriptor,   // input only: `input_descriptor`, which stays ours
};

struct ChildStreams {
  ChildStream input = ChildStream::null_device;
  ChildStream output = ChildStream::null_device;
  ChildStream error = ChildStream::null_device;
  // An open descriptor the child reads as its standard input, with
  // ChildStream::descriptor; the caller closes it when it likes.
  int input_descriptor = -1;
};

// A program started with posix_spawn, no shell: it inherits only its three
// standard streams (and our environment unless given one), an empty signal mask and default handling of SIGPIPE,
// SIGTERM and SIGINT. The last owner closes our pipe ends and, if the child
// still runs, kills it and reaps it on a detached thread, so it never
// stays a zombie. Never throws.
// Thread: any thread; the pipe descriptors may be read on one thread while
// another closes them.
// A process descriptor of `pid` (pidfd), which wakes a poll once that
// process has ended and never reaches a reused pid; -1 when the system
// gives none. The caller closes it.
int open_process_descriptor(pid_t pid) noexcept;

// Waits at most `timeout` for `fd` to turn readable; false on timeout or
// error.
bool wait_readable(int fd, std::chrono::steady_clock::duration timeout) noexcept;

class ChildProcess {
 public:
  // argv[0] is the program's path. Null when it cannot be started (empty
  // argv, no pipes, no memory, spawn refused).
  static std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv, ChildStreams streams) noexcept;
  // The same, the child's environment being exactly these "NAME=value"
  // entries instead of ours.
  static std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv, ChildStreams streams,
                                             const std::vector<std::string>& environment) noexcept;

  ChildProcess(pid_t pid, int input, int output, int error) noexcept;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The child's process id; only its owner may signal it, and not once
  // reaped.
  pid_t pid() const noexcept { return pid_; }
  // Our ends of the pipes: writable input, readable output and error; -1
  // for a stream that is not a pipe or is closed.
  int input_fd() const noexcept { return input_.load(); }
  int output_fd() const noexcept { return output_.load(); }
  int error_fd() const noexcept { return error_.load(); }
  void close_input() noexcept;
  void close_output() noexcept;
  void close_error() noexcept;

  // True once the child has exited and been reaped.
  bool exited() noexcept;
  // The waitpid status once reaped (WIFEXITED, WTERMSIG...).
  std::optional<int> wait_status() noexcept;
  // SIGTERM, then SIGKILL; nothing once reaped (the pid may be reused).
  void terminate() noexcept;
  void kill() noexcept;
  // Waits at most `timeout` of real time; true once exited.
  bool wait_exit(std::chrono::steady_clock::duration timeout) noexcept;

 private:
  static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv, ChildStreams streams,
                                             char* const* environment) noexcept;
  bool reap(int options) noexcept;
  int exit_descriptor() noexcept;

  const pid_t pid_;
  std::atomic<int> input_;
  std::atomic<int> output_;
  std::atomic<int> error_;
  std::mutex mutex_;
  bool reaped_ = false;        // guarded by mutex_; the pid is not ours to signal after
  std::optional<int> status_;  // guarded by mutex_
};

}  // namespace elvarin::core
