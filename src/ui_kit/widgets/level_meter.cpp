// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/widgets/level_meter.h"

#include <QAccessible>
#include <QBoxLayout>
#include <QColor>
#include <QLabel>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui_kit/applied_scheme.h"
#include "ui_kit/widgets/level_meter_accessible.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui {
namespace {

QColor colour(Token token) {
  const std::string_view hex = current_palette()[token];
  return QColor(QString::fromLatin1(hex.data(), static_cast<int>(hex.size())));
}

}  // namespace

MeterBars::MeterBars(LevelMeter* meter) : QWidget(meter), meter_(meter) {
  setFixedHeight(LevelMeter::kBarHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MeterBars::paintEvent(QPaintEvent*) {
  const double width = LevelMeter::segment_width(this->width());
  if (width <= 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QColor lit = colour(meter_->role() == "warning" ? Token::warning : Token::accent);
  const QColor track = colour(Token::surfaceAlt);
  for (int i = 0; i < LevelMeter::kSegments; ++i) {
    const MeterSegment segment = LevelMeter::segment(i, meter_->displayed());
    QColor fill = segment.lit ? lit : track;
    if (segment.lit) fill.setAlphaF(static_cast<float>(segment.opacity));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(i * (width + LevelMeter::kGap), 0, width, height()), 4, 4);
  }
}

LevelMeter::LevelMeter(const QString& caption_text, const std::string& role, QWidget* parent)
    : QWidget(parent), role_(role == "warning" ? "warning" : "accent") {
  install_level_meter_accessibility();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  caption = plain_label(caption_text, this);
  caption->setProperty("class", QStringLiteral("caption"));
  column->addWidget(caption);
  bars = new MeterBars(this);
  column->addWidget(bars);
  setAccessibleName(caption_text + QStringLiteral(" level"));
  timer_.setInterval(kTickMs);
  QObject::connect(&timer_, &QTimer::timeout, this, [this]() { tick(); });
}

void LevelMeter::set_level(double level) {
  target_ = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
  if (displayed_ != target_ && !timer_.isActive()) timer_.start();
}

void LevelMeter::reset() {
  target_ = 0.0;
  displayed_ = 0.0;
  timer_.stop();
  displayed_changed(true);
}

void LevelMeter::tick() {
  if (displayed_ == target_) {
    timer_.stop();
    return;
  }
  const double delta = target_ - displayed_;
  if (std::abs(delta) < 0.004) {
    displayed_ = target_;
  } else {
    displayed_ += delta * (delta > 0 ? 0.45 : 0.2);
  }
  displayed_changed(false);
}

void LevelMeter::displayed_changed(bool repaint_now) {
  if (repaint_now) {
    bars->repaint();
  } else {
    bars->update();
  }
  const int percent = level_percent(displayed_);
  if (percent == reported_percent_) return;
  reported_percent_ = percent;
  // Only a listening screen reader is told; otherwise no interface is made.
  if (QAccessible::isActive()) {
    QAccessibleValueChangeEvent event(this, percent);
    QAccessible::updateAccessibility(&event);
  }
}

double LevelMeter::segment_width(int strip_width) noexcept {
  return (strip_width - kGap * (kSegments - 1)) / static_cast<double>(kSegments);
}

MeterSegment LevelMeter::segment(int index, double level) noexcept {
  const double lit = level * kSegments;
  const double whole = std::floor(lit);
  if (index < whole) return {true, 1.0};
  if (index < lit) return {true, std::max(0.15, lit - whole)};
  return {false, 1.0};
}

void LevelMeter::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  timer_.start();
}

void LevelMeter::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_.stop();
}

}  // namespace elvarin::ui
