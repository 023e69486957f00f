// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QLineEdit>
#include <QString>
#include <memory>
#include <optional>

#include "ui/window/shell/text_prompt.h"

class QWidget;

namespace elvarin::ui {

class SignInDialog;

// Every question and box of a sign-in, as a port: the widget one asks the
// person, tests answer in line. Thread: GUI thread.
class SignInPrompts {
 public:
  virtual ~SignInPrompts() = default;

  // Runs the sign-in dialog modally; true when it was accepted.
  virtual bool run_dialog(SignInDialog& dialog) = 0;
  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual TextPromptAnswer text_prompt(QWidget* parent, const QString& title, const QString& prompt,
                                       QLineEdit::EchoMode echo_mode, const std::optional<QString>& body) = 0;
};

// Modal dialogs and message boxes, as the person sees them.
std::unique_ptr<SignInPrompts> make_widget_sign_in_prompts();

}  // namespace elvarin::ui
