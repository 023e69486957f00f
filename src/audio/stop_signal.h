// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/samples.h"

namespace elvarin::audio {

// A flag set once from any thread; every waiter wakes at once. Used for the
// recording's stop and a connection's abort. The members are virtual so a
// test can script what happens while a reader waits.
class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  virtual ~StopSignal() = default;

  virtual void set();
  virtual bool is_set() const;
  // Waits up to `timeout` for the flag; answers whether it is set.
  virtual bool wait_for(Seconds timeout);

  // For a waiter that waits on a condition of its own (for this flag among
  // others): `wake` runs once, on the thread whose set() stores the flag,
  // after the waiters here are woken and with no lock of this signal held;
  // at once, on this thread, when the flag is already set. It must be quick
  // and must not throw. The registration ends when the returned handle is
  // dropped.
  [[nodiscard]] std::shared_ptr<const void> notify_on_set(std::function<void()> wake);

 private:
  using Wake = std::function<void()>;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
  std::vector<std::weak_ptr<const Wake>> wakes_;  // until set
};

}  // namespace elvarin::audio
