// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QFrame>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace elvarin::ui {

// A one-pixel rule.
class Divider : public QFrame {
 public:
  explicit Divider(QWidget* parent = nullptr);
};

// A page's title row with optional subtitle and actions at the right.
class PageHeader : public QWidget {
 public:
  explicit PageHeader(const QString& title, const std::optional<QString>& subtitle = std::nullopt,
                      QWidget* parent = nullptr);
  void add_action(QWidget* widget);

  QLabel* title;
  QLabel* subtitle = nullptr;  // null when none was given

 private:
  QHBoxLayout* row_;
};

// A label (and optional description) beside a control.
class SettingRow : public QWidget {
 public:
  SettingRow(const QString& label, const std::optional<QString>& description = std::nullopt, QWidget* control = nullptr,
             bool stretch_control = false, QWidget* parent = nullptr);
  void set_description(const QString& text);

  QLabel* label;
  QLabel* description = nullptr;  // null when none was given
  QWidget* control;               // may be null
};

// A card with a heading and a body of setting rows separated by dividers.
class SectionCard : public QFrame {
 public:
  explicit SectionCard(const QString& title, const std::optional<QString>& description = std::nullopt,
                       const std::optional<std::string>& icon_name = std::nullopt, QWidget* parent = nullptr);
  SettingRow* add_row(const QString& label, const std::optional<QString>& description = std::nullopt,
                      QWidget* control = nullptr, bool stretch_control = false);

  QLabel* title;
  QLabel* description = nullptr;
  QVBoxLayout* body;

 private:
  int rows_ = 0;
};

}  // namespace elvarin::ui
