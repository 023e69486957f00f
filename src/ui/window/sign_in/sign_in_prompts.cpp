// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/sign_in/sign_in_prompts.h"

#include <QMessageBox>

#include "ui/window/shell/message_title.h"
#include "ui/window/sign_in/sign_in_dialog.h"

namespace elvarin::ui {
namespace {

void show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  style_message_title(box);
  box.exec();
}

class WidgetSignInPrompts final : public SignInPrompts {
 public:
  bool run_dialog(SignInDialog& dialog) override { return dialog.exec() == QDialog::Accepted; }
  void information(QWidget* parent, const QString& title, const QString& text) override {
    show_box(parent, QMessageBox::Information, title, text);
  }
  void warning(QWidget* parent, const QString& title, const QString& text) override {
    show_box(parent, QMessageBox::Warning, title, text);
  }
  TextPromptAnswer text_prompt(QWidget* parent, const QString& title, const QString& prompt,
                               QLineEdit::EchoMode echo_mode, const std::optional<QString>& body) override {
    return ui::text_prompt(parent, title, prompt, echo_mode, body);
  }
};

}  // namespace

std::unique_ptr<SignInPrompts> make_widget_sign_in_prompts() { return std::make_unique<WidgetSignInPrompts>(); }

}  // namespace elvarin::ui
