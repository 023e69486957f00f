// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/quit/process_termination.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace elvarin::app {

void flush_exit_streams() noexcept {
  try {
    std::cout.flush();
    std::cerr.flush();
  } catch (...) {
    // The process is ending; a stream that cannot flush has nowhere to report.
  }
  (void)std::fflush(stdout);
  (void)std::fflush(stderr);
}

void terminate_process(int exit_code) noexcept {
  flush_exit_streams();
  ::_exit(exit_code);
}

}  // namespace elvarin::app
