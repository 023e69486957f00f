// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QObject;

namespace elvarin::ui {

// What a window timer is made from: a name the tests find it by, its
// interval, whether it fires once, and what it runs.
struct TimerSpec {
  std::string name;
  std::chrono::milliseconds interval{0};
  bool single_shot = false;
  std::function<void()> slot;
};

// One of the window's timers. GUI thread only.
class WindowTimer {
 public:
  virtual ~WindowTimer() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool active() const = 0;
  virtual std::chrono::milliseconds interval() const = 0;
};

// Makes the window's timers; tests inject one that fires them by hand.
using TimerFactory = std::function<std::unique_ptr<WindowTimer>(TimerSpec spec, QObject* owner)>;

// Timers over QTimer, owned by `owner` (the window).
TimerFactory qt_timer_factory();

}  // namespace elvarin::ui
