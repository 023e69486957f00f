// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/pairing/pairing_controller_ports.h"

#include <QPointer>
#include <QTimer>

namespace elvarin::ui {
namespace {

namespace nd = ::elvarin::pairing::new_device;

class SessionCeremony final : public NewDeviceCeremony {
 public:
  explicit SessionCeremony(std::unique_ptr<nd::PairingSession> session) : session_(std::move(session)) {}

  nd::PairingView create(const std::string& account_id, const std::string& kid) override {
    return session_->create(account_id, kid);
  }
  nd::PairingView resume(const std::string& account_id, const std::string& session_id) override {
    return session_->resume(account_id, session_id);
  }
  nd::PairingView advance() override { return session_->advance(); }
  nd::PairingView reconcile_receipt() override { return session_->reconcile_receipt(); }
  nd::PairingView confirm(bool matches) override { return session_->confirm(matches); }
  nd::PairingView cancel() override { return session_->cancel(); }
  void request_cancel() noexcept override { session_->request_cancel(); }
  void invalidate() override { session_->invalidate(); }
  void release_transient() noexcept override { session_->release_transient(); }
  std::optional<std::string> session_id() const override { return session_->session_id(); }
  bool blocked() const override { return session_->blocked(); }
  void set_installation_allowed(std::function<bool()> allowed) override {
    session_->set_installation_allowed(std::move(allowed));
  }

 private:
  std::unique_ptr<nd::PairingSession> session_;
};

class QtPairingTimer final : public PairingTimer {
 public:
  QtPairingTimer(std::function<void()> on_timeout, QObject* owner) : timer_(new QTimer(owner)) {
    timer_->setObjectName(QStringLiteral("pairing-pacing"));
    timer_->setSingleShot(true);
    QObject::connect(timer_, &QTimer::timeout, timer_, std::move(on_timeout));
  }
  ~QtPairingTimer() override { delete timer_.data(); }

  void start(std::chrono::milliseconds interval) override {
    if (timer_) timer_->start(interval);
  }
  void stop() override {
    if (timer_) timer_->stop();
  }
  bool active() const override { return timer_ && timer_->isActive(); }

 private:
  QPointer<QTimer> timer_;
};

}  // namespace

std::shared_ptr<NewDeviceCeremony> ceremony_over(std::unique_ptr<nd::PairingSession> session) {
  return std::make_shared<SessionCeremony>(std::move(session));
}

PairingOperationGuard operation_guard_port(const custody::CustodyOperationGuard& guard) {
  // Each member holds its own copy; copies share the leases and the lock.
  auto shared = std::make_shared<custody::CustodyOperationGuard>(guard);
  PairingOperationGuard port;
  port.acquire = [shared](const std::string& account, std::string_view operation) -> std::optional<std::uint64_t> {
    const auto token = shared->acquire(account, operation);
    if (!token) return std::nullopt;
    return token->serial;
  };
  port.release = [shared](const std::string& account, std::uint64_t lease) {
    shared->release(account, custody::LeaseToken{lease});
  };
  port.persisted_pairing_activity = [shared](const std::string& account) {
    return shared->persisted_pairing_activity(account);
  };
  return port;
}

PairingTimerFactory qt_pairing_timer_factory() {
  return [](std::function<void()> on_timeout, QObject* owner) -> std::unique_ptr<PairingTimer> {
    return std::make_unique<QtPairingTimer>(std::move(on_timeout), owner);
  };
}

}  // namespace elvarin::ui
