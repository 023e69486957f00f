// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/stop_signal.h"

namespace elvarin::audio {

void StopSignal::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

bool StopSignal::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool StopSignal::wait_for(Seconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return set_; });
}

}  // namespace elvarin::audio
