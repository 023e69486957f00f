// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <any>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

class QEventLoop;
class QProgressDialog;
class QWidget;

namespace elvarin::ui {

// The cancel event of one interactive flight; set once, never cleared.
using CancelEvent = std::shared_ptr<std::stop_source>;

// What an account action ended with: its value, or what it raised.
struct AccountActionOutcome {
  std::any value;
  std::exception_ptr error;
};

// (completed, outcome): completed only when the action ran to its end and
// its outcome was received.
struct AccountActionResult {
  bool completed = false;
  AccountActionOutcome outcome;
};

// Progress text from the worker; replaces the dialog's label.
using AccountStatusSink = std::function<void(const std::string& text)>;
// Runs on the worker thread; gets the status sink only when asked for.
using AccountAction = std::function<std::any(const AccountStatusSink& status)>;

// Runs one action on its own thread. Created without parent, moved to the
// thread; `run` catches whatever the action raises.
class AccountActionWorker final : public QObject {
  Q_OBJECT

 public:
  AccountActionWorker(AccountAction action, bool pass_status_sink);

  void run();

 Q_SIGNALS:
  void finished(elvarin::ui::AccountActionOutcome outcome);
  void status(QString text);

 private:
  AccountAction action_;
  bool pass_status_sink_;
};

// Receives the worker's outcome and status on the GUI thread.
class AccountActionResultBridge final : public QObject {
  Q_OBJECT

 public:
  AccountActionResultBridge(QObject* parent, std::shared_ptr<std::optional<AccountActionOutcome>> result,
                            QProgressDialog* dialog, QEventLoop* loop);

 public Q_SLOTS:
  void completed(elvarin::ui::AccountActionOutcome outcome);
  void update_status(QString text);

 private:
  std::shared_ptr<std::optional<AccountActionOutcome>> result_;
  QPointer<QProgressDialog> dialog_;
  QPointer<QEventLoop> loop_;
};

// The window's runner of interactive account work (a sign-in request, an
// account read, a code check, a vault retry): the request runs on a worker
// while the GUI thread waits in a nested loop under a window-modal
// progress dialog, so the caller gets its answer in line.
//
// One flight at a time: while a flight's thread runs, even after the user
// cancelled it, further actions are refused, and in_flight() reports it
// for the busy tests. A cancelled request is not interrupted; it runs to
// its end (bounded by the client's time-out) and its outcome is dropped.
//
// Thread: GUI thread.
class AccountActionRunner final : public QObject {
  Q_OBJECT

 public:
  struct Hooks {
    std::function<bool()> cache_cleanup_pending;     // absent: false
    std::function<void()> revoke_sensitive_dialogs;  // absent: nothing
  };

  AccountActionRunner(QWidget* window, Hooks hooks = {});

  // (false, none) at once, without a dialog, while another flight runs.
  AccountActionResult run(const QString& title, AccountAction action, bool pass_status_sink = false);

  // The one-flight token: present from the start until the thread ends.
  bool in_flight() const noexcept { return static_cast<bool>(cancel_); }
  // Quit: sets the cancel event of the flight, if any.
  void cancel();

 Q_SIGNALS:
  // The progress dialog is up and the nested loop is about to run.
  void progress_shown(QProgressDialog* dialog);

 private:
  QWidget* window_;
  Hooks hooks_;
  CancelEvent cancel_;
};

}  // namespace elvarin::ui
