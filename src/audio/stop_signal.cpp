// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/stop_signal.h"

namespace elvarin::audio {

// Stores a one-way flag under one mutex and wakes two kinds of waiters: threads blocked on the
// condition variable and callbacks held by weak pointer. Registration checks the flag under that
// same mutex, so a callback is either listed in time for set() or run at once.
void StopSignal::set() {
  std::vector<std::shared_ptr<const Wake>> wakes;
  {
    std::lock_guard lock(mutex_);
    set_ = true;
    for (const std::weak_ptr<const Wake>& registered : wakes_) {
      // The strong copy keeps the callback alive once the mutex is released, even if its handle is
      // dropped before the call.
      if (std::shared_ptr<const Wake> wake = registered.lock()) wakes.push_back(std::move(wake));
    }
    wakes_.clear();
  }
  changed_.notify_all();
  for (const std::shared_ptr<const Wake>& wake : wakes) (*wake)();
}

bool StopSignal::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool StopSignal::wait_for(Seconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return set_; });
}

std::shared_ptr<const void> StopSignal::notify_on_set(std::function<void()> wake) {
  auto registered = std::make_shared<const Wake>(std::move(wake));
  {
    std::lock_guard lock(mutex_);
    if (!set_) {
      // A signal watched by one call after another (a restarted recording)
      // keeps only the registrations still held.
      std::erase_if(wakes_, [](const std::weak_ptr<const Wake>& held) { return held.expired(); });
      wakes_.push_back(registered);
      return registered;
    }
  }
  (*registered)();
  return registered;
}

}  // namespace elvarin::audio
