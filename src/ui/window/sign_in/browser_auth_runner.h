// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <any>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "api/browser_sign_in/browser_launcher.h"
#include "api/browser_sign_in/callback_listener.h"
#include "api/client/elvarin_client.h"
#include "api/wire/account.h"
#include "api/wire/sign_in_records.h"
#include "ui/window/account/account_action_runner.h"

class QEventLoop;
class QProgressDialog;
class QWidget;

namespace elvarin::ui {

class SignInPrompts;

// What a browser sign-in hands back: the signed-in account, or an
// authenticator challenge that still needs a code.
using BrowserAuthOutcome = std::variant<api::Account, api::MFAChallenge>;

// The live facilities of a browser sign-in.
struct BrowserAuthPorts {
  std::shared_ptr<api::CallbackListenerFactory> listeners;
  std::shared_ptr<api::BrowserLauncher> launcher;
};

// The loopback listener and the desktop's URL opener.
BrowserAuthPorts desktop_browser_auth_ports();

// Runs one browser sign-in on its thread. Created without parent, moved to
// the thread. `finished` carries a BrowserAuthOutcome; `failed` a sentence
// (kBrowserSignInCancelled when the cancel event stopped it).
class BrowserAuthWorker final : public QObject {
  Q_OBJECT

 public:
  BrowserAuthWorker(std::shared_ptr<api::ElvarinClient> client, std::string provider,
                    std::optional<std::string> login_hint, std::stop_token cancel, BrowserAuthPorts ports);

  void run();

 Q_SIGNALS:
  void finished(std::any outcome);
  void failed(QString message);

 private:
  std::shared_ptr<api::ElvarinClient> client_;
  std::string provider_;
  std::optional<std::string> login_hint_;
  std::stop_token cancel_;
  BrowserAuthPorts ports_;
};

// Receives the worker's ending on the GUI thread.
class BrowserAuthResultBridge final : public QObject {
  Q_OBJECT

 public:
  struct Result {
    std::optional<BrowserAuthOutcome> account;
    std::optional<QString> error;
  };

  BrowserAuthResultBridge(std::shared_ptr<Result> result, QProgressDialog* dialog, QEventLoop* loop);

 public Q_SLOTS:
  void succeeded(std::any outcome);
  void failed(QString message);

 private:
  void finish();

  std::shared_ptr<Result> result_;
  QPointer<QProgressDialog> dialog_;
  QPointer<QEventLoop> loop_;
};

// The window's browser sign-in: the system browser comes back to a
// loopback listener while the GUI thread waits in a nested loop under a
// window-modal progress dialog. Cancelling asks the worker to stop (it
// polls every 0.1 s while it waits for the browser) and waits for it.
//
// The worker drives the sign-in client itself, not a clone: the client
// must keep the authenticator continuation the sign-in may still need,
// and a clone forgets its origin's continuations when it is destroyed.
// Only one sign-in request runs on the client at a time.
//
// Thread: GUI thread.
class BrowserAuthRunner final : public QObject {
  Q_OBJECT

 public:
  BrowserAuthRunner(QWidget* window, SignInPrompts& prompts, BrowserAuthPorts ports);

  // The account, a challenge, or none (cancelled, failed, interrupted; a
  // failure other than the cancellation shows "Couldn't Sign In").
  std::optional<BrowserAuthOutcome> run(std::shared_ptr<api::ElvarinClient> client, const std::string& provider,
                                        const std::optional<std::string>& login_hint);

  bool in_flight() const noexcept { return static_cast<bool>(cancel_); }
  void cancel();

 Q_SIGNALS:
  void progress_shown(QProgressDialog* dialog);

 private:
  QWidget* window_;
  SignInPrompts& prompts_;
  BrowserAuthPorts ports_;
  CancelEvent cancel_;
};

}  // namespace elvarin::ui
