// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/widgets/toast.h"

#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTimer>
#include <algorithm>

#include "core/error.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui {

Toast::Toast(QWidget* window, const QString& text) : QFrame(window) {
  setProperty("card", true);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 10, 16, 10);
  label = plain_label(text, this);
  row->addWidget(label);
  opacity = new QGraphicsOpacityEffect(this);
  opacity->setOpacity(0.0);
  setGraphicsEffect(opacity);
  setAccessibleName(text);
}

Toast* Toast::show_message(QWidget* parent, const QString& text, int duration_ms) {
  if (parent == nullptr) throw core::ValueError("Toast requires a parent widget");
  QWidget* window = parent->window();
  auto* toast = new Toast(window, text);
  toast->adjustSize();
  const int x = std::max(0, (window->width() - toast->width()) / 2);
  const int y = std::max(0, window->height() - toast->height() - 24);
  toast->move(x, y);
  toast->show();
  toast->raise();

  auto* fade_in = new QPropertyAnimation(toast->opacity, "opacity", toast);
  fade_in->setDuration(kFadeInMs);
  fade_in->setStartValue(0.0);
  fade_in->setEndValue(1.0);
  fade_in->setEasingCurve(QEasingCurve::OutCubic);
  fade_in->start(QAbstractAnimation::DeleteWhenStopped);

  QTimer::singleShot(duration_ms, toast, [toast]() {
    auto* fade_out = new QPropertyAnimation(toast->opacity, "opacity", toast);
    fade_out->setDuration(kFadeOutMs);
    fade_out->setStartValue(1.0);
    fade_out->setEndValue(0.0);
    fade_out->setEasingCurve(QEasingCurve::InCubic);
    QObject::connect(fade_out, &QPropertyAnimation::finished, toast, &QObject::deleteLater);
    fade_out->start();
  });
  return toast;
}

}  // namespace elvarin::ui
