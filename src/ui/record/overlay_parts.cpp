// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/record/overlay_parts.h"

#include <QEvent>
#include <QPainter>
#include <QTextDocument>
#include <algorithm>

#include "ui_kit/applied_scheme.h"

namespace elvarin::ui {

QString plain_tool_tip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<span style=\"white-space: pre\">%1</span>").arg(text.toHtmlEscaped());
}

RecordingDot::RecordingDot(QWidget* parent) : QWidget(parent) {
  setFixedSize(8, 16);
  setAccessibleName(QStringLiteral("Live transcription indicator"));
  setToolTip(QStringLiteral("Live transcription"));
}

void RecordingDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const std::string_view hex = current_palette()[Token::recording];
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(QString::fromLatin1(hex.data(), static_cast<int>(hex.size()))));
  painter.drawEllipse(QRectF(0, 4, 8, 8));
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setMaximumWidth(kMaxWidth);
  setSizePolicy(sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  reserve_width();
  set_full_text(text);
}

void ElidedLabel::set_full_text(const QString& text) {
  full_text_ = text;
  setAccessibleName(text);
  setToolTip(plain_tool_tip(text));
  elide();
}

void ElidedLabel::reserve_width() {
  const int wanted = fontMetrics().horizontalAdvance(QStringLiteral("Microsoft Teams")) + 2;
  setMinimumWidth(std::min(wanted, kMaxWidth));
}

void ElidedLabel::elide() {
  const int room = contentsRect().width();
  const QFontMetrics metrics = fontMetrics();
  const QString shown =
      metrics.horizontalAdvance(full_text_) > room ? metrics.elidedText(full_text_, Qt::ElideRight, room) : full_text_;
  if (shown != text()) setText(shown);
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedLabel::showEvent(QShowEvent* event) {
  QLabel::showEvent(event);
  elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    reserve_width();
    elide();
  }
}

}  // namespace elvarin::ui
