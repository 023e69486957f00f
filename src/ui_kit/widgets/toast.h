// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QFrame>
#include <QString>

class QGraphicsOpacityEffect;
class QLabel;

namespace elvarin::ui {

// A short message fading in over the bottom of a window and deleting
// itself after `duration_ms` and its fade-out. Not queued.
class Toast : public QFrame {
 public:
  static constexpr int kDefaultDurationMs = 2600;
  static constexpr int kNoticeDurationMs = 4200;
  static constexpr int kRecordingStatusDurationMs = 7000;
  static constexpr int kFadeInMs = 180;
  static constexpr int kFadeOutMs = 220;

  Toast(QWidget* window, const QString& text);

  // A null parent is core::ValueError.
  static Toast* show_message(QWidget* parent, const QString& text, int duration_ms = kDefaultDurationMs);

  QLabel* label;
  QGraphicsOpacityEffect* opacity;
};

}  // namespace elvarin::ui
