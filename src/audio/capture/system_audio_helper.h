// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace elvarin::audio {

// A started system-audio helper: standard input from the null device,
// standard output and standard error as two pipes we read. Never throws.
// Thread: the reader thread reads the output; the capturer's threads use
// the rest, one at a time.
class SystemAudioHelperProcess {
 public:
  virtual ~SystemAudioHelperProcess() = default;

  // True once the program has exited.
  virtual bool exited() noexcept = 0;
  // The pipes' descriptors, -1 once closed.
  virtual int output_fd() const noexcept = 0;
  virtual int error_fd() const noexcept = 0;
  virtual void close_pipes() noexcept = 0;
  // The terminate request (SIGTERM), then the kill (SIGKILL).
  virtual void terminate() noexcept = 0;
  virtual void kill() noexcept = 0;
  // Waits at most `timeout` of real time; true once exited.
  virtual bool wait_exit(std::chrono::duration<double> timeout) noexcept = 0;
};

// Starts the helper with no arguments and no shell. Thread-safe.
class SystemAudioHelperLauncher {
 public:
  virtual ~SystemAudioHelperLauncher() = default;
  // Null when the program cannot be started.
  virtual std::shared_ptr<SystemAudioHelperProcess> launch(const std::string& path) noexcept = 0;
};

// posix_spawn with close-on-exec pipes: the helper inherits only its
// standard streams and default signal handling.
std::shared_ptr<SystemAudioHelperLauncher> make_posix_system_audio_launcher();

}  // namespace elvarin::audio
