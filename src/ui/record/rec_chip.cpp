// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/record/rec_chip.h"

#include <QBoxLayout>
#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>

#include "ui_kit/theme_runtime.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui {

RecChip::RecChip(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("RecChip"));
  setProperty("chip", true);
  setProperty("active", false);
  setAccessibleName(QStringLiteral("Live transcription indicator"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 5, 12, 5);
  row->setSpacing(6);
  glyph = new IconLabel("record", "recording", 12, this);
  caption = plain_label(QStringLiteral("LIVE"), this);
  caption->setProperty("class", QStringLiteral("caption"));
  row->addWidget(glyph);
  row->addWidget(caption);

  effect_ = new QGraphicsOpacityEffect(this);
  effect_->setOpacity(1.0);
  setGraphicsEffect(effect_);
  pulse_ = new QPropertyAnimation(effect_, "opacity", this);
  pulse_->setDuration(kPulseMs);
  pulse_->setStartValue(1.0);
  pulse_->setKeyValueAt(0.5, 0.45);
  pulse_->setEndValue(1.0);
  pulse_->setLoopCount(-1);
  pulse_->setEasingCurve(QEasingCurve::InOutSine);
  hide();
}

void RecChip::start() {
  set_active(true);
  show();
  pulse_->start();
}

void RecChip::stop() {
  set_active(false);
  pulse_->stop();
  effect_->setOpacity(1.0);
  hide();
}

bool RecChip::pulsing() const { return pulse_->state() == QAbstractAnimation::Running; }

double RecChip::opacity() const { return effect_->opacity(); }

void RecChip::set_active(bool active) {
  setProperty("active", active);
  repolishing_ = true;
  repolish(this);
  repolishing_ = false;
}

void RecChip::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  // Polishing raises StyleChange itself, hence the guard.
  if (event->type() == QEvent::StyleChange && !repolishing_) {
    repolishing_ = true;
    repolish(this);
    repolishing_ = false;
  }
}

}  // namespace elvarin::ui
