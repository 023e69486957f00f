// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/dialogs/share_export_handoff.h"

#include "document_export/export_errors.h"

namespace elvarin::ui {

bool StagedHandoff::replaces_files() const {
  std::lock_guard lock(mutex_);
  return publication_.replaces_files();
}

void StagedHandoff::commit(const export_flow::ExportAttempt& attempt) {
  // Held across the renames: the worker settles only before or after them.
  std::lock_guard lock(mutex_);
  if (released_) throw document_export::ExportAuthorityLost();
  publication_.commit(attempt);
}

void StagedHandoff::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_changed_.notify_all();
}

void StagedHandoff::settle_when_released(std::stop_token stop) noexcept {
  std::unique_lock lock(mutex_);
  released_changed_.wait(lock, stop, [this] { return released_; });
  // A stop ends the hand-over for good: a late commit finds it released.
  released_ = true;
  publication_.settle();
}

}  // namespace elvarin::ui
