// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/protection/custody_reconcile.h"

#include <utility>
#include <variant>

#include "ui/window/protection/content_mode_refresh.h"
#include "ui/window/shell/gui_callback_bridge.h"
#include "ui_kit/worker_thread.h"

namespace elvarin::ui {
namespace {

// Runs the custody lifecycle's reconciliation on a worker thread and keeps its answer for the GUI
// thread. A start captures the account; the worker's result comes back queued to deliver, which
// stores it if the account has not changed. The end of the thread then clears the flight's
// references and dispatches at most one queued rerun. Reading the kept result compares accounts
// again, so one that no longer matches is withheld.
bool ready(const std::optional<custody::ReconcileResult>& result) {
  return result && std::holds_alternative<custody::Reconciliation>(result->outcome) &&
         std::get<custody::Reconciliation>(result->outcome).ready();
}

// Missing, empty and whitespace-only text are all blank, because find_first_not_of gives npos for
// the last two: " \t" is blank, " a" is not.
bool blank(const std::optional<std::string>& text) {
  return !text || text->find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

std::optional<custody::ReconcileResult> reconcile_custody_startup(custody::CustodyStartupLifecycle& lifecycle,
                                                                  const std::optional<std::string>& account) noexcept {
  std::optional<custody::ReconcileResult> result;
  try {
    // The lifecycle converges a raised rotation fence itself when it holds
    // the fence store, before it answers.
    result = lifecycle.reconcile(account ? std::optional<std::string_view>(*account) : std::nullopt);
  } catch (...) {
    // A throw becomes an empty result, which deliver ignores for an account, so an earlier kept
    // answer survives. Leaving this noexcept function by exception would terminate the program.
    return std::nullopt;
  }
  if (account && ready(result)) {
    try {
      // The hook is held in a local, so testing and calling it use the same object even if release
      // clears the lifecycle's hook in between.
      if (const custody::CustodyStartupLifecycle::PairingResume resume = lifecycle.pairing_resume()) resume(*account);
    } catch (...) {
      // Pairing resumes on its own schedule; the reconciliation stands.
    }
  }
  return result;
}

CustodyReconcileWorker::CustodyReconcileWorker(std::shared_ptr<custody::CustodyStartupLifecycle> lifecycle,
                                               std::optional<std::string> account)
    : lifecycle_(std::move(lifecycle)), account_(std::move(account)) {}

// The any holds the whole optional, empty or not; deliver's any_cast must name exactly that type
// or it gets null.
void CustodyReconcileWorker::run() { Q_EMIT finished(std::any(reconcile_custody_startup(*lifecycle_, account_))); }

CustodyReconcile::CustodyReconcile(std::shared_ptr<custody::CustodyStartupLifecycle> lifecycle, Host host)
    : lifecycle_(std::move(lifecycle)), host_(std::move(host)) {}

CustodyReconcile::~CustodyReconcile() { stop(); }

void CustodyReconcile::stop() {
  if (thread_) {
    thread_->quit();
    thread_->wait();
  }
  // The worker may be deleted from here only after the wait. If it has already gone, the QPointer
  // reads null and the delete does nothing.
  delete worker_.data();
}

void CustodyReconcile::start() {
  if (host_.shutting_down && host_.shutting_down()) return;
  // Any second trigger waits for the flight, whatever its account.
  if (thread_) {
    // A flag, not a count: three triggers during one flight give one rerun, which reads the
    // account afresh.
    pending_ = true;
    return;
  }
  std::optional<std::string> account = host_.account_of_record ? host_.account_of_record() : std::nullopt;
  // A blank id still runs the reconciliation, but without an account, and its delivery then clears
  // the kept result.
  if (blank(account)) account.reset();
  if (!lifecycle_) return;
  if (host_.before_flight) host_.before_flight();

  auto* worker = new CustodyReconcileWorker(lifecycle_, account);
  auto* thread = new QThread(host_.thread_parent);
  worker->moveToThread(thread);
  QObject::connect(thread, &QThread::started, worker, &CustodyReconcileWorker::run);
  handoff_worker_on_completion(worker, &CustodyReconcileWorker::finished);
  auto* bridge =
      new GuiCallbackBridge(anchor_.get(), [this, account](const std::any& value) { deliver(account, value); });
  QObject::connect(worker, &CustodyReconcileWorker::finished, bridge, &GuiCallbackBridge::succeeded_object,
                   Qt::QueuedConnection);
  // Direct: the destructor's wait must not depend on this thread's loop.
  QObject::connect(worker, &CustodyReconcileWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
  QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  QObject::connect(thread, &QThread::finished, bridge, &QObject::deleteLater);
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  // The worker's answer is queued to the GUI thread before the quit that leads here, so deliver
  // runs ahead of clear_refs and of any rerun.
  QObject::connect(thread, &QThread::finished, anchor_.get(), [this] { clear_refs(); });
  thread_ = thread;
  worker_ = worker;
  thread->start();
}

void CustodyReconcile::deliver(const std::optional<std::string>& account, const std::any& value) {
  if (!account) {
    kept_.reset();
    return;
  }
  const auto* result = std::any_cast<std::optional<custody::ReconcileResult>>(&value);
  // Busy, a moved boundary or a defect: what is kept stays.
  if (result == nullptr || !*result) return;
  const std::optional<std::string> current = host_.account_of_record ? host_.account_of_record() : std::nullopt;
  if (!content_mode::same_account(account, current)) return;
  kept_ = **result;
}

void CustodyReconcile::clear_refs() {
  // Cleared before the rerun below, since start would otherwise see a flight and only queue itself
  // again.
  thread_ = nullptr;
  worker_ = nullptr;
  if (std::exchange(pending_, false) && !(host_.shutting_down && host_.shutting_down())) start();
}

std::optional<custody::ReconcileResult> CustodyReconcile::of_record() const {
  if (!kept_) return std::nullopt;
  // Asked afresh each time: the boundary may have moved since delivery.
  const std::optional<std::string> current = host_.account_of_record ? host_.account_of_record() : std::nullopt;
  // A mismatch hides the result without erasing it; only release or a later delivery changes what
  // is kept.
  if (!content_mode::same_account(kept_->account_id, current)) return std::nullopt;
  return kept_;
}

void CustodyReconcile::release() {
  kept_.reset();
  if (!lifecycle_) return;
  if (lifecycle_->pairing_resume()) lifecycle_->set_pairing_resume(nullptr);
  // Returns at once; a running reconcile's answer is then discarded.
  lifecycle_->release();
}

}  // namespace elvarin::ui
