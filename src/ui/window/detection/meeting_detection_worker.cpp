// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/detection/meeting_detection_worker.h"

namespace elvarin::ui {

MeetingScanWorker::MeetingScanWorker(std::shared_ptr<pipeline::MeetingScanner> scanner)
    : scanner_(std::move(scanner)) {}

void MeetingScanWorker::run() {
  MeetingCandidates candidates;
  try {
    if (scanner_) candidates = scanner_->scan();
  } catch (...) {
    // A failed scan sees no call; nothing about it is shown or logged.
    candidates.clear();
  }
  Q_EMIT finished(candidates);
}

}  // namespace elvarin::ui
