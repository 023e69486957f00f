// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/account/account_action_runner.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QThread>
#include <QWidget>
#include <utility>

#include "ui/window/account/account_action_progress.h"
#include "ui/window/shell/gui_callback_bridge.h"
#include "ui_kit/worker_thread.h"

namespace elvarin::ui {

AccountActionWorker::AccountActionWorker(AccountAction action, bool pass_status_sink)
    : action_(std::move(action)), pass_status_sink_(pass_status_sink) {}

void AccountActionWorker::run() {
  AccountActionOutcome outcome;
  try {
    AccountStatusSink sink;
    if (pass_status_sink_) sink = [this](const std::string& text) { Q_EMIT status(QString::fromStdString(text)); };
    outcome.value = action_(sink);
  } catch (...) {
    outcome.error = std::current_exception();
  }
  // The action may hold a client or secrets; they go with this thread.
  action_ = nullptr;
  Q_EMIT finished(outcome);
}

AccountActionResultBridge::AccountActionResultBridge(QObject* parent,
                                                     std::shared_ptr<std::optional<AccountActionOutcome>> result,
                                                     QProgressDialog* dialog, QEventLoop* loop)
    : QObject(parent), result_(std::move(result)), dialog_(dialog), loop_(loop) {}

void AccountActionResultBridge::completed(AccountActionOutcome outcome) {
  *result_ = std::move(outcome);
  if (dialog_) dialog_->close();
  if (loop_) loop_->quit();
}

void AccountActionResultBridge::update_status(QString text) {
  if (dialog_) set_account_progress_label(*dialog_, text);
}

AccountActionRunner::AccountActionRunner(QWidget* window, Hooks hooks)
    : QObject(window), window_(window), hooks_(std::move(hooks)) {}

void AccountActionRunner::cancel() {
  if (cancel_) cancel_->request_stop();
}

AccountActionResult AccountActionRunner::run(const QString& title, AccountAction action, bool pass_status_sink) {
  if (cancel_) return {};
  if (hooks_.cache_cleanup_pending && hooks_.cache_cleanup_pending() && hooks_.revoke_sensitive_dialogs) {
    hooks_.revoke_sensitive_dialogs();
  }
  QPointer<QProgressDialog> dialog = make_account_progress_dialog(window_, title, title, QStringLiteral("Cancel"));
  const CancelEvent event = std::make_shared<std::stop_source>();
  cancel_ = event;
  auto result = std::make_shared<std::optional<AccountActionOutcome>>();
  bool cancelled = false;
  QPointer<QEventLoop> loop = new QEventLoop(window_);

  QPointer<QThread> thread = new QThread(window_);
  auto* worker = new AccountActionWorker(std::move(action), pass_status_sink);
  auto* bridge = new AccountActionResultBridge(window_, result, dialog, loop);
  QPointer<AccountActionRunner> self(this);
  auto* cleanup = new GuiCallbackBridge(window_, [self, event](const std::any&) {
    if (self && self->cancel_ == event) self->cancel_.reset();
  });

  worker->moveToThread(thread);
  connect(thread, &QThread::started, worker, &AccountActionWorker::run);
  handoff_worker_on_completion(worker, &AccountActionWorker::finished);
  connect(worker, &AccountActionWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
  connect(worker, &AccountActionWorker::finished, bridge, &AccountActionResultBridge::completed, Qt::QueuedConnection);
  connect(worker, &AccountActionWorker::status, bridge, &AccountActionResultBridge::update_status,
          Qt::QueuedConnection);
  connect(dialog, &QProgressDialog::canceled, loop, [&] {
    if (result->has_value()) return;
    cancelled = true;
    event->request_stop();
    if (dialog) dialog->close();
    if (loop) loop->quit();
  });
  connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  connect(thread, &QThread::finished, bridge, &QObject::deleteLater);
  connect(thread, &QThread::finished, cleanup, &GuiCallbackBridge::succeeded_none, Qt::QueuedConnection);
  connect(thread, &QThread::finished, cleanup, &QObject::deleteLater, Qt::QueuedConnection);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);

  thread->start();
  dialog->show();
  Q_EMIT progress_shown(dialog);
  if (!cancelled && !result->has_value()) loop->exec();
  // The cancel slot captured locals by reference: it must never run again.
  if (dialog) {
    dialog->disconnect(loop);
    dialog->close();
    dialog->deleteLater();
  }
  if (loop) loop->deleteLater();

  if (cancelled) return {};
  if (result->has_value()) {
    if (thread) thread->wait();
    if (cancel_ == event) cancel_.reset();
    return {true, std::move(**result)};
  }
  event->request_stop();
  return {};
}

}  // namespace elvarin::ui
