// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace elvarin::security {

// Asks a running owner verification to give up. Set from any thread; once
// set it stays set. Thread-safe.
class CancelFlag {
 public:
  void set();
  bool is_set() const;
  // Blocks at most `timeout`, returning early once the flag is set; true
  // when it is set.
  bool wait_for(std::chrono::steady_clock::duration timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace elvarin::security
