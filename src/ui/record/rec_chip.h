// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QFrame>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;

namespace elvarin::ui {

class IconLabel;

// The record page's "LIVE" chip: hidden until capture runs, then shown in
// its active colours with a slow opacity pulse. GUI thread only.
class RecChip : public QFrame {
 public:
  static constexpr int kPulseMs = 1200;

  explicit RecChip(QWidget* parent = nullptr);

  void start();
  void stop();
  bool pulsing() const;
  // The opacity the pulse has reached now (1.0 at rest).
  double opacity() const;

  IconLabel* glyph;
  QLabel* caption;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void set_active(bool active);

  QGraphicsOpacityEffect* effect_;
  QPropertyAnimation* pulse_;
  bool repolishing_ = false;
};

}  // namespace elvarin::ui
