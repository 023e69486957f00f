// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <memory>
#include <optional>
#include <string>

#include "api/client/elvarin_client.h"
#include "ui/window/account/account_action_runner.h"
#include "ui/window/sign_in/browser_auth_runner.h"
#include "ui/window/sign_in/sign_in_dialog.h"
#include "ui/window/sign_in/sign_in_host.h"
#include "ui/window/sign_in/sign_in_prompts.h"

class QWidget;

namespace elvarin::ui {

// The window's way into a session: the sign-in dialog, the chosen method
// through the interactive runners, then the account transition that binds
// the local cache to the account that signed in (erasing it first when the
// account differs from its owner).
//
// Fail-closed: the transition marker is saved before any credential
// request is sent, and every way out of an unfinished sign-in either binds
// the account or undoes the attempt (the session it may have stored is
// cleared, which moves the credential boundary, so an answer that arrives
// later stores nothing).
//
// Owns the two runners, whose flights count as account work in flight.
// Thread: GUI thread.
class SignInController final : public QObject {
  Q_OBJECT

 public:
  struct Options {
    // Null: the widget prompts.
    std::unique_ptr<SignInPrompts> prompts;
    // Empty: the loopback listener and the desktop browser.
    BrowserAuthPorts browser;
  };

  SignInController(QWidget* window, SignInHost& host, Options options);
  ~SignInController() override;

  // True only when an account is signed in and bound to the cache.
  bool show_login_dialog();

  AccountActionRunner& account_actions() noexcept { return *actions_; }
  BrowserAuthRunner& browser_auth() noexcept { return *browser_; }
  // Either runner's flight, for the busy tests and recording start.
  bool account_work_in_flight() const noexcept { return actions_->in_flight() || browser_->in_flight(); }
  // Quit: both cancel events.
  void cancel_browser_auth();

 Q_SIGNALS:
  // The dialog is built and about to run (tests and the theme switch).
  void dialog_opened(elvarin::ui::SignInDialog* dialog);

 private:
  class Attempt;

  QWidget* window_;
  SignInHost& host_;
  std::unique_ptr<SignInPrompts> prompts_;
  AccountActionRunner* actions_;
  BrowserAuthRunner* browser_;
};

}  // namespace elvarin::ui
