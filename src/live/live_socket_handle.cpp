// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "live/live_socket_handle.h"

#include <algorithm>

namespace elvarin::live {
namespace {

constexpr std::chrono::milliseconds kSessionChangeCloseTimeout{1000};

}  // namespace

void LiveSocketHandle::close() { close_within(kSessionChangeCloseTimeout); }

void LiveSocketHandle::close_within(std::chrono::steady_clock::duration timeout) noexcept {
  if (wake_) wake_->notify();
  try {
    connection_->shutdown();
    connection_->set_close_timeout(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(timeout, std::chrono::steady_clock::duration::zero())));
    connection_->close();
  } catch (...) {
    // The registry's closes are best-effort: the call's own cleanup reports.
  }
}

}  // namespace elvarin::live
