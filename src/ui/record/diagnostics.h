// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QPlainTextEdit>

namespace elvarin::ui {

// The error card's details: read-only plain text the user can select and
// copy with mouse or keyboard, read and written like a label's text. Tab
// leaves it rather than typing a tab.
class Diagnostics : public QPlainTextEdit {
 public:
  explicit Diagnostics(QWidget* parent = nullptr);

  void setText(const QString& text) { setPlainText(text); }
  QString text() const { return toPlainText(); }
};

}  // namespace elvarin::ui
