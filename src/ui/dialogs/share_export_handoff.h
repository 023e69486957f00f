// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>

#include "export_flow/export_attempt.h"
#include "export_flow/staged_publication.h"

namespace elvarin::ui {

// A protected export's staged files between its worker and the GUI thread.
// The worker stages them, hands them over and waits here; the GUI thread
// commits them (renames only) or lets them go; the worker then settles them,
// so removing temporaries and writing back previous contents never run on
// the GUI thread. A stop also ends the wait, so a dialog that goes away
// before the hand-over arrives never blocks its worker.
class StagedHandoff {
 public:
  explicit StagedHandoff(export_flow::StagedPublication publication) : publication_(std::move(publication)) {}

  // Whether some destination held a file when staging began.
  bool replaces_files() const;
  // The publication's commit, unless the worker has settled it already
  // (then ExportAuthorityLost). GUI thread.
  void commit(const export_flow::ExportAttempt& attempt);
  // The GUI thread is done with the files, whatever it did. Idempotent.
  void release();
  // Worker: waits for release() or a stop, then settles. Never raises.
  void settle_when_released(std::stop_token stop) noexcept;

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any released_changed_;
  bool released_ = false;
  export_flow::StagedPublication publication_;
};

// Releases the hand-off when it goes out of scope, on every path.
class HandoffRelease {
 public:
  explicit HandoffRelease(StagedHandoff* handoff) : handoff_(handoff) {}
  ~HandoffRelease() {
    if (handoff_ != nullptr) handoff_->release();
  }
  HandoffRelease(const HandoffRelease&) = delete;
  HandoffRelease& operator=(const HandoffRelease&) = delete;

 private:
  StagedHandoff* handoff_;
};

}  // namespace elvarin::ui
