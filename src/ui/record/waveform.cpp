// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/record/waveform.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui_kit/applied_scheme.h"

namespace elvarin::ui {
namespace {

double loudness(double rms) noexcept { return std::isnan(rms) ? 0.0 : rms; }

QColor token_color(Token token) {
  const std::string_view hex = current_palette()[token];
  return QColor(QString::fromLatin1(hex.data(), static_cast<int>(hex.size())));
}

}  // namespace

double waveform_amplitude(double mic_rms, double system_rms) noexcept {
  const double level = std::max({0.0, loudness(mic_rms), loudness(system_rms)});
  return std::min(1.0, std::sqrt(std::min(1.0, level * 4.0)));
}

WaveformCanvas::WaveformCanvas(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  const QString name = QStringLiteral("Live transcription audio waveform");
  setAccessibleName(name);
  setToolTip(name);
}

void WaveformCanvas::add_levels(double mic_rms, double system_rms) {
  std::shift_left(history_.begin(), history_.end(), 1);
  history_.back() = waveform_amplitude(mic_rms, system_rms);
  update();
}

void WaveformCanvas::reset() {
  history_.fill(0.0);
  update();
}

void WaveformCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double pitch = std::max(1.0, width() / static_cast<double>(kPoints));
  QPen pen(token_color(Token::accent));
  pen.setWidthF(std::max(2.0, 0.48 * pitch));
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  const double middle = height() / 2.0;
  const double reach = middle - 3.0;
  for (std::size_t i = 0; i < kPoints; ++i) {
    const int x = static_cast<int>((static_cast<double>(i) + 0.5) * pitch);
    const double half = std::max(1.4, history_[i] * reach);
    painter.drawLine(x, static_cast<int>(middle - half), x, static_cast<int>(middle + half));
  }
}

}  // namespace elvarin::ui
