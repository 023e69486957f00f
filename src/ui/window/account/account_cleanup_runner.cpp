// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/account/account_cleanup_runner.h"

#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <any>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/error.h"
#include "ui/window/account/account_action_progress.h"
#include "ui/window/account/account_action_runner.h"
#include "ui_kit/worker_thread.h"

namespace elvarin::ui {

namespace {
constexpr std::chrono::milliseconds kDialogDelay{400};
}  // namespace

AccountCleanupRunner::AccountCleanupRunner(QWidget* window) : QObject(window), window_(window) {}

void AccountCleanupRunner::run(const QString& title, std::function<void()> steps) {
  if (in_flight_) throw core::RuntimeError("Another local cleanup is still running.");
  in_flight_ = true;
  struct Release {
    bool& flag;
    ~Release() { flag = false; }
  } release{in_flight_};

  struct Outcome {
    std::mutex mutex;
    std::optional<AccountActionOutcome> result;
  };
  auto outcome = std::make_shared<Outcome>();
  QEventLoop loop;
  QPointer<QProgressDialog> dialog;
  if (!title.isEmpty()) dialog = make_account_progress_dialog(window_, title, title, QString());

  auto* thread = new QThread(this);
  auto* worker = new AccountActionWorker(
      [steps = std::move(steps)](const AccountStatusSink&) {
        steps();
        return std::any();
      },
      false);
  worker->moveToThread(thread);
  connect(thread, &QThread::started, worker, &AccountActionWorker::run);
  handoff_worker_on_completion(worker, &AccountActionWorker::finished);
  connect(worker, &AccountActionWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
  // The loop ends only once the thread has: the steps may use the caller's
  // locals until then.
  connect(
      worker, &AccountActionWorker::finished, worker,
      [outcome](AccountActionOutcome result) {
        std::lock_guard lock(outcome->mutex);
        outcome->result = std::move(result);
      },
      Qt::DirectConnection);
  connect(thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
  connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);

  const QPointer<QThread> running_thread(thread);
  thread->start();
  // Most clean-ups end within a blink: the dialog shows only for one that
  // does not, so a sign-out's short steps do not flash it again and again.
  QTimer show_later;
  show_later.setSingleShot(true);
  if (dialog) {
    connect(&show_later, &QTimer::timeout, dialog, &QWidget::show);
    show_later.start(kDialogDelay);
  }
  Q_EMIT running();
  loop.exec();
  show_later.stop();
  if (dialog) {
    dialog->close();
    dialog->deleteLater();
  }
  // A loop ended from outside (the application's exit) must still not
  // return while the steps may use the caller's locals.
  if (running_thread) running_thread->wait();
  std::optional<AccountActionOutcome> result;
  {
    std::lock_guard lock(outcome->mutex);
    result = std::move(outcome->result);
  }
  if (!result) throw core::RuntimeError("The local cleanup did not report its end.");
  if (result->error) std::rethrow_exception(result->error);
}

}  // namespace elvarin::ui
