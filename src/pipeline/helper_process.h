// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace elvarin::pipeline {

// A started helper program: its standard input is a pipe kept open as a
// liveness signal, its standard output a pipe we read, its standard error
// discarded. Never throws.
// Thread: one reader thread reads and closes the output; any one other
// thread at a time uses the rest.
class HelperProcess {
 public:
  virtual ~HelperProcess() = default;

  // False once the program has exited.
  virtual bool running() noexcept = 0;
  // Reads at most `max` bytes of its output, blocking: the count, 0 at the
  // end of the output, -1 on a read error.
  virtual std::ptrdiff_t read_output(char* buffer, std::size_t max) noexcept = 0;
  virtual void close_output() noexcept = 0;
  // Closing the input asks the program to leave.
  virtual void close_input() noexcept = 0;
  virtual void terminate() noexcept = 0;
  virtual void kill() noexcept = 0;
  // Waits at most `timeout` of real time for the exit; true once exited.
  virtual bool wait_exit(std::chrono::milliseconds timeout) noexcept = 0;
};

// Starts helper programs without a shell. Thread-safe.
class HelperLauncher {
 public:
  virtual ~HelperLauncher() = default;
  // argv[0] is the program's path. Null when the program cannot be started.
  virtual std::shared_ptr<HelperProcess> start(const std::vector<std::string>& argv) noexcept = 0;
};

// posix_spawn with close-on-exec pipes: the program inherits only its
// standard input, output and error (/dev/null) and default signal handling.
std::shared_ptr<HelperLauncher> make_posix_helper_launcher();

}  // namespace elvarin::pipeline
