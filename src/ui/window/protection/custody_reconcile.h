// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QPointer>
#include <QThread>
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "custody/custody_startup_lifecycle.h"

namespace elvarin::ui {

// The launch lifecycle's answer for one account, with the ready-only
// follow-up: pending pairing resumes on this worker. Never raises; formats
// and logs nothing. Worker thread.
std::optional<custody::ReconcileResult> reconcile_custody_startup(custody::CustodyStartupLifecycle& lifecycle,
                                                                  const std::optional<std::string>& account) noexcept;

// Carries one reconciliation off the GUI thread.
class CustodyReconcileWorker final : public QObject {
  Q_OBJECT

 public:
  CustodyReconcileWorker(std::shared_ptr<custody::CustodyStartupLifecycle> lifecycle,
                         std::optional<std::string> account);

 public Q_SLOTS:
  void run();

 Q_SIGNALS:
  // An std::optional<custody::ReconcileResult>.
  void finished(std::any result);

 private:
  std::shared_ptr<custody::CustodyStartupLifecycle> lifecycle_;
  std::optional<std::string> account_;
};

// The window's custody start-up reconciliation: one flight at a time with
// one queued re-dispatch, the result kept only while its account is the
// account of record, and a release at every account boundary. GUI thread.
class CustodyReconcile {
 public:
  struct Host {
    std::function<bool()> shutting_down;
    // The configuration's cache owner, read at each use.
    std::function<std::optional<std::string>()> account_of_record;
    // Parent of the flight's thread (the accepted quit's sweep reaches it).
    QObject* thread_parent = nullptr;
    // Right before each flight: composes the account's pairing, whose
    // pending work the ready reconciliation then resumes. Null: none.
    std::function<void()> before_flight;
  };

  CustodyReconcile(std::shared_ptr<custody::CustodyStartupLifecycle> lifecycle, Host host);
  // Waits for a flight still running: its worker holds the lifecycle's lock.
  ~CustodyReconcile();
  CustodyReconcile(const CustodyReconcile&) = delete;
  CustodyReconcile& operator=(const CustodyReconcile&) = delete;

  void start();
  // The kept result while its account is still the account of record.
  std::optional<custody::ReconcileResult> of_record() const;
  // An account boundary: no result and no pairing resume survive it.
  void release();
  // Ends the flight in the air and waits for it.
  void stop();

  bool in_flight() const noexcept { return thread_ != nullptr; }
  const std::shared_ptr<custody::CustodyStartupLifecycle>& lifecycle() const noexcept { return lifecycle_; }

 private:
  void deliver(const std::optional<std::string>& account, const std::any& value);
  void clear_refs();

  std::shared_ptr<custody::CustodyStartupLifecycle> lifecycle_;
  Host host_;
  // Owns the flight's callbacks, so none runs after this object went.
  std::unique_ptr<QObject> anchor_ = std::make_unique<QObject>();
  QPointer<QThread> thread_;
  QPointer<CustodyReconcileWorker> worker_;
  bool pending_ = false;
  std::optional<custody::ReconcileResult> kept_;
};

}  // namespace elvarin::ui
