// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/pairing/discovery_qt_ports.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <any>
#include <climits>
#include <cmath>
#include <mutex>
#include <utility>

#include "core/error.h"
#include "ui_kit/mutation_queue.h"

namespace elvarin::ui {
namespace {

using elvarin::pairing::WakeHandle;

class TimerWake final : public WakeHandle {
 public:
  explicit TimerWake(QTimer* timer) : timer_(timer) {}
  ~TimerWake() override { cancel(); }
  void cancel() override {
    QTimer* timer = timer_.data();
    timer_.clear();
    if (timer == nullptr) return;
    timer->stop();
    timer->deleteLater();
  }

 private:
  QPointer<QTimer> timer_;
};

int delay_milliseconds(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  // Rounded up: a wake never comes before its deadline.
  const double milliseconds = std::ceil(seconds * 1000.0);
  return milliseconds >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(milliseconds);
}

// Where deliveries land: a child of the owner whose end closes the gate
// under the lock a delivering thread posts under, so a post never meets a
// half-destroyed target. Events still waiting die with it.
struct DeliveryGate {
  std::mutex mutex;
  QObject* target = nullptr;
};

class DeliveryTarget final : public QObject {
 public:
  DeliveryTarget(QObject* owner, std::shared_ptr<DeliveryGate> gate) : QObject(owner), gate_(std::move(gate)) {
    const std::lock_guard guard(gate_->mutex);
    gate_->target = this;
  }
  ~DeliveryTarget() override {
    const std::lock_guard guard(gate_->mutex);
    gate_->target = nullptr;
  }

 private:
  std::shared_ptr<DeliveryGate> gate_;
};

}  // namespace

DiscoverySubmit discovery_submit(MutationQueue* queue) {
  return [queue = QPointer<MutationQueue>(queue)](DiscoveryJob job) {
    if (queue.isNull()) throw core::RuntimeError("The pairing worker is gone.");
    // The work holds the job: the queue dropping the work drops the job.
    queue->submit(
        [job = std::move(job)]() -> std::any {
          job();
          return {};
        },
        {}, {});
  };
}

DiscoverySchedule discovery_schedule(QObject* owner) {
  return [owner = QPointer<QObject>(owner)](double delay_seconds,
                                            std::function<void()> fire) -> std::shared_ptr<WakeHandle> {
    if (owner.isNull()) return std::make_shared<TimerWake>(nullptr);
    auto* timer = new QTimer(owner.data());
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(delay_milliseconds(delay_seconds));
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fire = std::move(fire)] {
      timer->deleteLater();
      try {
        fire();
      } catch (...) {
        // Nothing may throw into the event loop.
      }
    });
    timer->start();
    return std::make_shared<TimerWake>(timer);
  };
}

DiscoveryDeliver discovery_deliver(QObject* owner) {
  auto gate = std::make_shared<DeliveryGate>();
  if (owner != nullptr) new DeliveryTarget(owner, gate);
  return [gate](std::function<void()> callback) {
    const std::lock_guard guard(gate->mutex);
    if (gate->target == nullptr) return;
    QMetaObject::invokeMethod(
        gate->target,
        [callback = std::move(callback)] {
          try {
            callback();
          } catch (...) {
            // Nothing may throw into the event loop.
          }
        },
        Qt::QueuedConnection);
  };
}

void install_discovery_qt_ports(elvarin::pairing::DiscoveryPorts& ports, MutationQueue* queue, QObject* owner) {
  ports.submit = discovery_submit(queue);
  ports.schedule = discovery_schedule(owner);
  ports.deliver = discovery_deliver(owner);
}

}  // namespace elvarin::ui
