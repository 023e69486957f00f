// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/shell/window_timers.h"

#include <QPointer>
#include <QTimer>

namespace elvarin::ui {
namespace {

class QtWindowTimer final : public WindowTimer {
 public:
  QtWindowTimer(TimerSpec spec, QObject* owner) : timer_(new QTimer(owner)) {
    timer_->setObjectName(QString::fromStdString(spec.name));
    timer_->setInterval(spec.interval);
    timer_->setSingleShot(spec.single_shot);
    QObject::connect(timer_, &QTimer::timeout, timer_, std::move(spec.slot));
  }
  ~QtWindowTimer() override { delete timer_.data(); }

  void start() override {
    if (timer_) timer_->start();
  }
  void stop() override {
    if (timer_) timer_->stop();
  }
  bool active() const override { return timer_ && timer_->isActive(); }
  std::chrono::milliseconds interval() const override {
    return timer_ ? timer_->intervalAsDuration() : std::chrono::milliseconds{0};
  }

 private:
  QPointer<QTimer> timer_;
};

}  // namespace

TimerFactory qt_timer_factory() {
  return [](TimerSpec spec, QObject* owner) -> std::unique_ptr<WindowTimer> {
    return std::make_unique<QtWindowTimer>(std::move(spec), owner);
  };
}

}  // namespace elvarin::ui
