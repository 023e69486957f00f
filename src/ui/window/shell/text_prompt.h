// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QLineEdit>
#include <QString>
#include <optional>

class QInputDialog;
class QWidget;

namespace elvarin::ui {

struct TextPromptAnswer {
  QString text;
  bool accepted = false;
};

// The one-line prompt of the sign-in steps, built but not run: the prompt
// label is a plain-text "DialogTitle" label; a support line goes right
// below it as the "AuthenticationSupport" label, and the dialog then keeps
// a fixed width of 420 px or 90 % of its screen's available width, the
// smaller. The caller owns the dialog. GUI thread.
QInputDialog* build_text_prompt(QWidget* parent, const QString& title, const QString& prompt,
                                QLineEdit::EchoMode echo_mode, const std::optional<QString>& body = std::nullopt);

// Runs that prompt modally: (entered text, accepted).
TextPromptAnswer text_prompt(QWidget* parent, const QString& title, const QString& prompt,
                             QLineEdit::EchoMode echo_mode, const std::optional<QString>& body = std::nullopt);

}  // namespace elvarin::ui
