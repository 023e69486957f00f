// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/sign_in/browser_auth_runner.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProgressDialog>
#include <QThread>
#include <QWidget>
#include <utility>

#include "api/browser_sign_in/browser_auth_error.h"
#include "api/browser_sign_in/browser_login.h"
#include "api/routes/account_client_pipeline.h"
#include "api/routes/account_routes.h"
#include "api/routes/browser_sign_in_port_adapter.h"
#include "app/browser_sign_in/desktop_browser_launcher.h"
#include "app/browser_sign_in/loopback_callback_listener.h"
#include "ui/window/account/account_action_progress.h"
#include "ui/window/sign_in/friendly_auth_error.h"
#include "ui/window/sign_in/sign_in_prompts.h"
#include "ui_kit/widgets/text.h"
#include "ui_kit/worker_thread.h"

namespace elvarin::ui {
namespace {

constexpr int kCancelWaitMs = 2000;
const QString kCancelledText = qt_text(api::kBrowserSignInCancelled);

}  // namespace

BrowserAuthPorts desktop_browser_auth_ports() {
  return {std::make_shared<app::LoopbackCallbackListenerFactory>(), std::make_shared<app::DesktopBrowserLauncher>()};
}

BrowserAuthWorker::BrowserAuthWorker(std::shared_ptr<api::ElvarinClient> client, std::string provider,
                                     std::optional<std::string> login_hint, std::stop_token cancel,
                                     BrowserAuthPorts ports)
    : client_(std::move(client)),
      provider_(std::move(provider)),
      login_hint_(std::move(login_hint)),
      cancel_(std::move(cancel)),
      ports_(std::move(ports)) {}

void BrowserAuthWorker::run() {
  std::optional<BrowserAuthOutcome> outcome;
  QString error;
  try {
    auto pipeline = std::make_shared<api::AccountClientPipeline>(client_);
    api::BrowserSignInPortAdapter routes(pipeline);
    const api::BrowserSignInPorts ports{*ports_.listeners, *ports_.launcher};
    api::BrowserSignInResult result = api::browser_login(routes, ports, provider_, login_hint_, std::nullopt, cancel_);
    if (auto* challenge = std::get_if<api::MFAChallenge>(&result)) {
      outcome = *challenge;
    } else {
      outcome = api::AccountRoutes(*pipeline).me();
    }
  } catch (const api::BrowserAuthError& failure) {
    error = QString::fromUtf8(failure.what());
  } catch (const std::exception& failure) {
    error = QString::fromStdString(friendly_auth_error(failure));
  } catch (...) {
    error = QString::fromStdString(friendly_auth_error(std::current_exception()));
  }
  // Only the pool: the client keeps the continuation a challenge needs.
  try {
    client_->close_connection_pool();
  } catch (...) {
    // Releasing a pool must not hide the sign-in's ending.
  }
  client_.reset();
  if (outcome) {
    Q_EMIT finished(std::any(std::move(*outcome)));
  } else {
    Q_EMIT failed(error);
  }
}

BrowserAuthResultBridge::BrowserAuthResultBridge(std::shared_ptr<Result> result, QProgressDialog* dialog,
                                                 QEventLoop* loop)
    : result_(std::move(result)), dialog_(dialog), loop_(loop) {}

void BrowserAuthResultBridge::succeeded(std::any outcome) {
  if (auto* value = std::any_cast<BrowserAuthOutcome>(&outcome)) result_->account = std::move(*value);
  finish();
}

void BrowserAuthResultBridge::failed(QString message) {
  result_->error = std::move(message);
  finish();
}

void BrowserAuthResultBridge::finish() {
  if (dialog_) dialog_->close();
  if (loop_) loop_->quit();
}

BrowserAuthRunner::BrowserAuthRunner(QWidget* window, SignInPrompts& prompts, BrowserAuthPorts ports)
    : QObject(window), window_(window), prompts_(prompts), ports_(std::move(ports)) {}

void BrowserAuthRunner::cancel() {
  if (cancel_) cancel_->request_stop();
}

std::optional<BrowserAuthOutcome> BrowserAuthRunner::run(std::shared_ptr<api::ElvarinClient> client,
                                                         const std::string& provider,
                                                         const std::optional<std::string>& login_hint) {
  QPointer<QProgressDialog> dialog = make_account_progress_dialog(
      window_, QStringLiteral("Sign In to Elvarin"),
      QStringLiteral("Finish signing in in your browser. Elvarin will complete automatically when the browser "
                     "returns. If the browser shows an error, return here and cancel this attempt."),
      QStringLiteral("Cancel Sign-In"));
  const CancelEvent event = std::make_shared<std::stop_source>();
  cancel_ = event;
  auto result = std::make_shared<BrowserAuthResultBridge::Result>();
  bool cancelled = false;
  QPointer<QEventLoop> loop = new QEventLoop(window_);

  QPointer<QThread> thread = new QThread(window_);
  auto* worker = new BrowserAuthWorker(std::move(client), provider, login_hint, event->get_token(), ports_);
  auto* bridge = new BrowserAuthResultBridge(result, dialog, loop);
  worker->moveToThread(thread);
  connect(thread, &QThread::started, worker, &BrowserAuthWorker::run);
  handoff_worker_on_completion(worker, &BrowserAuthWorker::finished, &BrowserAuthWorker::failed);
  connect(worker, &BrowserAuthWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
  connect(worker, &BrowserAuthWorker::failed, thread, &QThread::quit, Qt::DirectConnection);
  connect(worker, &BrowserAuthWorker::finished, bridge, &BrowserAuthResultBridge::succeeded, Qt::QueuedConnection);
  connect(worker, &BrowserAuthWorker::failed, bridge, &BrowserAuthResultBridge::failed, Qt::QueuedConnection);
  connect(dialog, &QProgressDialog::canceled, loop, [&] {
    if (result->account || result->error) return;
    cancelled = true;
    event->request_stop();
    if (dialog) {
      set_account_progress_label(*dialog, QStringLiteral("Cancelling sign-in…"));
      dialog->setCancelButton(nullptr);
    }
  });
  connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);

  thread->start();
  dialog->show();
  Q_EMIT progress_shown(dialog);
  if (!result->account && !result->error) loop->exec();
  if (dialog) {
    dialog->disconnect(loop);
    dialog->close();
    dialog->deleteLater();
  }
  if (loop) loop->deleteLater();
  bridge->deleteLater();

  const bool arrived = result->account || result->error;
  if (arrived) {
    if (thread) thread->wait();
  } else {
    event->request_stop();
    if (thread) thread->wait(QDeadlineTimer(kCancelWaitMs));
  }
  if (cancel_ == event) cancel_.reset();

  if (cancelled) return std::nullopt;
  if (result->account) return std::move(result->account);
  const QString text = result->error.value_or(kCancelledText);
  if (text != kCancelledText) prompts_.warning(window_, QStringLiteral("Couldn't Sign In"), text);
  return std::nullopt;
}

}  // namespace elvarin::ui
