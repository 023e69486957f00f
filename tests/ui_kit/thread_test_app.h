// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "ui_kit/ui_test_app.h"

namespace elvarin::ui::thread_testing {

// The test program's one application (offscreen), shared with the widget tests.
inline QCoreApplication& application() { return ui_app(); }

// Runs the GUI event loop (deferred deletions included) until `done` holds; false when it still does not
// after `limit` (a hang guard, not a timing check).
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  application();
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Outside exec() a deleteLater made by the test itself waits for this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

// Lets deferred deletions and queued calls posted so far run.
inline void drain_events() {
  for (int round = 0; round < 3; ++round) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

// A one-way gate a worker waits at until the test opens it.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // Waits until open; false after a hang guard of 10 s.
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
  }
  bool is_open() const {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

}  // namespace elvarin::ui::thread_testing
