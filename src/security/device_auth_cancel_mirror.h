// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <memory>
#include <string_view>
#include <thread>

#include "security/device_auth_cancel_flag.h"

namespace elvarin::security {

// Where a cancellation goes while a prompt is up: a native event the prompt
// waits on, or a call that withdraws the prompt. Destroying it releases the
// native resource.
class CancelTarget {
 public:
  virtual ~CancelTarget();
  // Called at most once, on the mirror's watcher thread.
  virtual void signal() = 0;
};

// Carries a caller's CancelFlag into a CancelTarget for one verification.
// A watcher thread (kThreadName) waits on the flag in steps of kStep and
// signals the target as soon as the flag is set, then ends. The target is
// released only after the watcher has ended, so it is never signalled after
// release.
//
// Thread: built, closed and destroyed by the verifying thread.
class CancelMirror {
 public:
  static constexpr std::chrono::milliseconds kStep{50};
  static constexpr std::string_view kThreadName = "ElvarinHelloCancelMirror";

  // Without a flag no watcher starts and the mirror only holds the target.
  // `flag` must outlive the mirror. Failure to start the watcher throws
  // std::system_error.
  CancelMirror(std::shared_ptr<CancelTarget> target, const CancelFlag* flag);
  CancelMirror(const CancelMirror&) = delete;
  CancelMirror& operator=(const CancelMirror&) = delete;
  ~CancelMirror();

  // Stops the watcher, waits for it to end (unless called on the watcher
  // itself) and lets go of the target. Closing twice does nothing.
  void close() noexcept;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread watcher_;
};

}  // namespace elvarin::security
