// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace elvarin::ui {

// A centred glyph, title, hint and optional action for an empty view. A
// glyph that names an icon shows that icon; any other text is shown as is.
class EmptyState : public QWidget {
 public:
  EmptyState(const std::string& glyph, const QString& title, const QString& hint, QWidget* parent = nullptr,
             const std::optional<QString>& action_text = std::nullopt);
  void set_text(const QString& title, const QString& hint);

  QWidget* glyph;
  QLabel* title;
  QLabel* hint;
  QPushButton* action = nullptr;  // the host connects its clicked signal
};

}  // namespace elvarin::ui
