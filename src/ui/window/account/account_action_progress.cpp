// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/account/account_action_progress.h"

#include <QLabel>
#include <QProgressDialog>

#include "ui_kit/widgets/text.h"

namespace elvarin::ui {

QProgressDialog* make_account_progress_dialog(QWidget* parent, const QString& window_title, const QString& label,
                                              const QString& cancel_text) {
  auto* dialog = new QProgressDialog(label, cancel_text, 0, 0, parent);
  dialog->setWindowTitle(window_title);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setMinimumDuration(0);
  dialog->setAutoClose(false);
  dialog->setAutoReset(false);
  QLabel* text = plain_label(label);
  text->setObjectName(QStringLiteral("DialogTitle"));
  text->setWordWrap(true);
  dialog->setLabel(text);
  return dialog;
}

void set_account_progress_label(QProgressDialog& dialog, const QString& text) { dialog.setLabelText(text); }

}  // namespace elvarin::ui
