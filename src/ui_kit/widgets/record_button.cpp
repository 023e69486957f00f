// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/widgets/record_button.h"

#include <QColor>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <numbers>

#include "ui_kit/applied_scheme.h"

namespace elvarin::ui {
namespace {

QColor colour(Token token) {
  const std::string_view hex = current_palette()[token];
  return QColor(QString::fromLatin1(hex.data(), static_cast<int>(hex.size())));
}

// The pen nib over a waveform, in units of the radius around (cx, cy).
void draw_glyph(QPainter& painter, QPointF centre, double r, const QColor& fill) {
  const double cx = centre.x();
  const double cy = centre.y();
  const double L = cx - 0.55 * r;
  const double N = L + 0.44 * r;
  const double T = cy - 0.36 * r;
  const double B = cy + 0.36 * r;
  const double C = (L + N) / 2;
  const double s = 0.04 * r;
  const double t = 0.02 * r;
  const QColor white(0xFF, 0xFF, 0xFF);

  QPainterPath nib;
  nib.moveTo(L + s, T);
  nib.lineTo(N - s, T);
  nib.quadTo(N, T, N, T + s);
  nib.cubicTo(N, cy - 0.02 * r, C + 0.13 * r, cy + 0.22 * r, C + t, B - 0.02 * r);
  nib.quadTo(C + t, B, C, B);
  nib.quadTo(C - t, B, C - t, B - 0.02 * r);
  nib.cubicTo(C - 0.13 * r, cy + 0.22 * r, L, cy - 0.02 * r, L, T + s);
  nib.quadTo(L, T, L + s, T);
  nib.closeSubpath();
  painter.setBrush(white);
  painter.drawPath(nib);

  // The slit and the vent, cut back in the circle's own colour.
  const double slit_top = B - 0.58 * (B - T);
  const double slit_width = 0.035 * r;
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(C - slit_width / 2, slit_top, slit_width, B - slit_top), slit_width / 2,
                          slit_width / 2);
  const double vent = 0.11 * r;
  painter.drawEllipse(QPointF(C, slit_top), vent / 2, vent / 2);

  painter.setBrush(white);
  const double bar = 0.084 * r;
  const double gap = 0.025 * r;
  const double heights[] = {0.36, 0.62, 1.0, 0.62, 0.36};
  double x = N + 0.14 * r;
  for (double height : heights) {
    const double h = height * 0.6 * r;
    painter.drawRoundedRect(QRectF(x, cy - h / 2, bar, h), bar / 2, bar / 2);
    x += bar + gap;
  }
}

}  // namespace

RecordButton::RecordButton(QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(kSide, kSide);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  animation_ = new QPropertyAnimation(this, "pulse", this);
  animation_->setDuration(kPulseMs);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  animation_->setLoopCount(-1);
  animation_->setEasingCurve(QEasingCurve::InOutSine);
  settle();
}

void RecordButton::set_recording(bool recording) {
  if (recording == recording_) return;
  recording_ = recording;
  interrupted_ = false;
  settle();
}

void RecordButton::set_interrupted(bool interrupted) {
  if (!recording_ || interrupted == interrupted_) return;
  interrupted_ = interrupted;
  settle();
}

void RecordButton::set_pulse(double value) {
  pulse_ = value;
  update();
}

void RecordButton::settle() {
  const bool breathing = recording_ && !interrupted_;
  QString name = QStringLiteral("Start transcribing");
  if (breathing) {
    name = QStringLiteral("Stop transcribing");
  } else if (recording_) {
    name = QStringLiteral("Resume transcribing");
  }
  setAccessibleName(name);
  setToolTip(name);
  if (breathing) {
    if (animation_->state() != QAbstractAnimation::Running) animation_->start();
  } else {
    animation_->stop();
    pulse_ = 0.0;
  }
  update();
}

void RecordButton::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
    // A held key repeats its press: only the first one toggles recording.
    if (!event->isAutoRepeat()) click();
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void RecordButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(rect()).center();
  const double r = kDiameter / 2.0;
  if (recording_ && !interrupted_) {
    const double wave = std::sin(std::numbers::pi * pulse_);
    QColor ring = colour(Token::recording);
    ring.setAlphaF(static_cast<float>(0.25 + 0.35 * (1.0 - wave)));
    painter.setPen(QPen(ring, 3));
    painter.setBrush(Qt::NoBrush);
    const double ring_radius = r + 4 + 7 * wave;
    painter.drawEllipse(centre, ring_radius, ring_radius);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour(Token::recording));
    painter.drawEllipse(centre, r, r);
    const double side = 0.62 * r;
    painter.setBrush(QColor(0xFF, 0xFF, 0xFF));
    painter.drawRoundedRect(QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side), 6, 6);
  } else {
    const QColor fill = colour(Token::accent);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(centre, r, r);
    draw_glyph(painter, centre, r, fill);
  }
  if (hasFocus()) {
    painter.setPen(QPen(colour(Token::accent), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, r + 9, r + 9);
  }
}

}  // namespace elvarin::ui
