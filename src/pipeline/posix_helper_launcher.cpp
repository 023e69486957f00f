// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/child_process.h"
#include "pipeline/helper_process.h"

namespace elvarin::pipeline {
namespace {

class PosixHelperProcess final : public HelperProcess {
 public:
  explicit PosixHelperProcess(std::unique_ptr<core::ChildProcess> child) : child_(std::move(child)) {}

  bool running() noexcept override { return !child_->exited(); }

  std::ptrdiff_t read_output(char* buffer, std::size_t max) noexcept override {
    const int fd = child_->output_fd();
    if (fd < 0) return -1;
    for (;;) {
      const ssize_t got = ::read(fd, buffer, max);
      if (got >= 0 || errno != EINTR) return got;
    }
  }

  void close_output() noexcept override { child_->close_output(); }
  void close_input() noexcept override { child_->close_input(); }
  void terminate() noexcept override { child_->terminate(); }
  void kill() noexcept override { child_->kill(); }
  bool wait_exit(std::chrono::milliseconds timeout) noexcept override { return child_->wait_exit(timeout); }

 private:
  const std::unique_ptr<core::ChildProcess> child_;
};

class PosixHelperLauncher final : public HelperLauncher {
 public:
  std::shared_ptr<HelperProcess> start(const std::vector<std::string>& argv) noexcept override {
    try {
      auto child = core::ChildProcess::spawn(
          argv, {core::ChildStream::pipe, core::ChildStream::pipe, core::ChildStream::null_device});
      if (!child) return nullptr;
      return std::make_shared<PosixHelperProcess>(std::move(child));
    } catch (...) {
      return nullptr;  // out of memory: the same as a program that did not start
    }
  }
};

}  // namespace

std::shared_ptr<HelperLauncher> make_posix_helper_launcher() { return std::make_shared<PosixHelperLauncher>(); }

}  // namespace elvarin::pipeline
