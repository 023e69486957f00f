// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/widgets/speaker_avatar.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <algorithm>

#include "ui_kit/applied_scheme.h"
#include "ui_kit/theme.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui {

SpeakerAvatar::SpeakerAvatar(const QString& label, int size, QWidget* parent) : QWidget(parent) {
  setFixedSize(size, size);
  set_label(label);
}

void SpeakerAvatar::set_label(const QString& label) {
  label_ = label;
  setAccessibleName(QStringLiteral("Speaker ") + label);
  update();
}

int SpeakerAvatar::initials_pixel_size() const noexcept { return std::max(9, static_cast<int>(height() * 0.38)); }

void SpeakerAvatar::paintEvent(QPaintEvent*) {
  const std::string scheme = current_scheme();
  const std::string label = label_.toStdString();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(QString::fromLatin1(speaker_color(label, scheme).data(), 7)));
  painter.drawEllipse(rect());
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(initials_pixel_size());
  painter.setFont(font);
  painter.setPen(QColor(scheme == "light" ? "#FFFFFF" : "#171310"));
  painter.drawText(rect(), Qt::AlignCenter, QString::fromStdString(initials(label)));
}

}  // namespace elvarin::ui
