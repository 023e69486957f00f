// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/capture/system_audio_helper.h"

#include <utility>

#include "core/child_process.h"

namespace elvarin::audio {
namespace {

// Implements the helper interfaces on top of core::ChildProcess. The launcher spawns the program
// with nothing but its path and wraps the child in an object that forwards calls to it. That
// object is the child's sole owner, so the child object lives until the last shared_ptr to the
// wrapper is gone. A null child and an exception both reach the caller as a null pointer.
class PosixHelperProcess final : public SystemAudioHelperProcess {
 public:
  explicit PosixHelperProcess(std::unique_ptr<core::ChildProcess> child) : child_(std::move(child)) {}

  bool exited() noexcept override { return child_->exited(); }
  int output_fd() const noexcept override { return child_->output_fd(); }
  int error_fd() const noexcept override { return child_->error_fd(); }

  void close_pipes() noexcept override {
    child_->close_output();
    child_->close_error();
  }

  void terminate() noexcept override { child_->terminate(); }
  void kill() noexcept override { child_->kill(); }

  bool wait_exit(std::chrono::duration<double> timeout) noexcept override {
    // The cast cuts the timeout down to whole clock ticks.
    return child_->wait_exit(std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
  }

 private:
  const std::unique_ptr<core::ChildProcess> child_;
};

class PosixLauncher final : public SystemAudioHelperLauncher {
 public:
  std::shared_ptr<SystemAudioHelperProcess> launch(const std::string& path) noexcept override {
    try {
      // The streams stand in the order input, output, error.
      auto child = core::ChildProcess::spawn(
          {path}, {core::ChildStream::null_device, core::ChildStream::pipe, core::ChildStream::pipe});
      if (!child) return nullptr;
      return std::make_shared<PosixHelperProcess>(std::move(child));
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
