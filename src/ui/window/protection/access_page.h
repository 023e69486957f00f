// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace elvarin::ui {

// The page shown in place of content while it is blocked: a centred card
// whose title, message and action the access gate rewrites for each reason.
class AccessPage final : public QWidget {
  Q_OBJECT

 public:
  AccessPage(std::function<void()> unlock, std::function<void()> sign_out, QWidget* parent = nullptr);

  QLabel* access_title;
  QLabel* access_message;
  QPushButton* access_action;
  QPushButton* access_sign_out;
};

}  // namespace elvarin::ui
