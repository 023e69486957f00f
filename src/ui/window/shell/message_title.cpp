// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/shell/message_title.h"

#include <QLabel>
#include <QMessageBox>

namespace elvarin::ui {

void style_message_title(QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
    label->setObjectName(QStringLiteral("DialogTitle"));
  }
}

}  // namespace elvarin::ui
