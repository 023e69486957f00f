// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <condition_variable>
#include <mutex>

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

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace elvarin::audio
