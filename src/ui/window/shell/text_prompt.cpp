// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/shell/text_prompt.h"

#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QScopedPointer>
#include <QScreen>
#include <algorithm>

#include "ui_kit/widgets/text.h"

namespace elvarin::ui {
namespace {

constexpr int kSupportedWidth = 420;

int prompt_width(const QWidget& dialog) {
  const QScreen* screen = dialog.screen();
  if (screen == nullptr) return kSupportedWidth;
  return std::min(kSupportedWidth, static_cast<int>(screen->availableGeometry().width() * 0.9));
}

}  // namespace

QInputDialog* build_text_prompt(QWidget* parent, const QString& title, const QString& prompt,
                                QLineEdit::EchoMode echo_mode, const std::optional<QString>& body) {
  auto* dialog = new QInputDialog(parent);
  dialog->setWindowTitle(title);
  dialog->setLabelText(prompt);
  dialog->setTextEchoMode(echo_mode);
  dialog->setInputMode(QInputDialog::TextInput);
  // QInputDialog builds its layout lazily; the size hint makes it now.
  (void)dialog->sizeHint();
  auto* label = dialog->findChild<QLabel*>();
  if (label != nullptr) {
    label->setObjectName(QStringLiteral("DialogTitle"));
    label->setTextFormat(Qt::PlainText);
  }
  if (body && label != nullptr && dialog->layout() != nullptr) {
    label->setWordWrap(true);
    QLabel* support = plain_label(*body);
    support->setObjectName(QStringLiteral("AuthenticationSupport"));
    support->setWordWrap(true);
    if (auto* box = qobject_cast<QBoxLayout*>(dialog->layout())) {
      box->insertWidget(1, support);
    } else {
      dialog->layout()->addWidget(support);
    }
    dialog->layout()->setSizeConstraint(QLayout::SetNoConstraint);
    dialog->setFixedWidth(prompt_width(*dialog));
  }
  return dialog;
}

TextPromptAnswer text_prompt(QWidget* parent, const QString& title, const QString& prompt,
                             QLineEdit::EchoMode echo_mode, const std::optional<QString>& body) {
  QScopedPointer<QInputDialog> dialog(build_text_prompt(parent, title, prompt, echo_mode, body));
  const bool accepted = dialog->exec() == QDialog::Accepted;
  TextPromptAnswer answer{dialog->textValue(), accepted};
  dialog->setTextValue(QString());
  return answer;
}

}  // namespace elvarin::ui
