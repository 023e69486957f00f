// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/settings/identity_label.h"

#include <QEvent>
#include <QFontMetrics>

namespace elvarin::ui::settings {

QString plain_tool_tip(const QString& text) {
  if (text.isEmpty()) return {};
  // Qt guesses the format of a tip; a built, escaped one leaves no guess.
  return QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}

IdentityLabel::IdentityLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void IdentityLabel::set_full_text(const QString& text) {
  full_ = text;
  setToolTip(plain_tool_tip(text));
  setAccessibleName(text);
  elide();
}

QSize IdentityLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void IdentityLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void IdentityLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) elide();
}

void IdentityLabel::elide() {
  const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, contentsRect().width()));
  if (shown != text()) setText(shown);
}

}  // namespace elvarin::ui::settings
