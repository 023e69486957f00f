// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/record/diagnostics.h"

namespace elvarin::ui {

Diagnostics::Diagnostics(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setTabChangesFocus(true);
  setFixedHeight(96);
  setProperty("class", QStringLiteral("caption"));
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("Processing diagnostics"));
  hide();
}

}  // namespace elvarin::ui
