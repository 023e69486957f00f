// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QMetaType>
#include <QObject>
#include <memory>
#include <vector>

#include "pipeline/meeting_candidate.h"

namespace elvarin::ui {

using MeetingCandidates = std::vector<pipeline::MeetingCandidate>;

// One scan of the desktop for calls, on a thread of its own. A failing (or
// absent) scanner finds nothing. Thread: run() on the scan thread.
class MeetingScanWorker : public QObject {
  Q_OBJECT

 public:
  // `scanner` may be null (nothing to scan on this desktop).
  explicit MeetingScanWorker(std::shared_ptr<pipeline::MeetingScanner> scanner);

  void run();

 Q_SIGNALS:
  void finished(const elvarin::ui::MeetingCandidates& candidates);

 private:
  std::shared_ptr<pipeline::MeetingScanner> scanner_;
};

}  // namespace elvarin::ui

Q_DECLARE_METATYPE(elvarin::ui::MeetingCandidates)
