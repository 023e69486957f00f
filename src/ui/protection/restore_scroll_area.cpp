// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/protection/restore_scroll_area.h"

#include <QApplication>
#include <QScrollBar>

#include "ui/protection/recovery_card.h"
#include "ui/protection/secure_word_field.h"

namespace elvarin::ui {
namespace {

// The field a widget is, or lies inside, within the area's content.
SecureWordField* enclosing_field(QWidget* widget, const QWidget* content) {
  for (QWidget* at = widget; at != nullptr && at != content; at = at->parentWidget()) {
    if (auto* field = qobject_cast<SecureWordField*>(at)) return field;
  }
  return nullptr;
}

}  // namespace

RestoreScrollArea::RestoreScrollArea(QWidget* parent) : QScrollArea(parent) {
  configure_recovery_scroll(this);
  setFocusPolicy(Qt::NoFocus);
}

void RestoreScrollArea::make_visible(QWidget* widget, int margin) {
  QWidget* content = this->widget();
  if (widget == nullptr || content == nullptr || !content->isAncestorOf(widget)) return;
  SecureWordField* field = enclosing_field(widget, content);
  if (field == nullptr) {
    ensureWidgetVisible(widget, margin, margin);
    return;
  }
  const int viewport_height = viewport()->height();
  if (field->height() + 24 > viewport_height) {
    const int top = field->mapTo(content, QPoint(0, 0)).y();
    verticalScrollBar()->setValue(top + field->height() / 2 - viewport_height / 2);
    return;
  }
  ensureWidgetVisible(field, margin, margin);
  const QPoint centre = field->mapTo(content, QPoint(field->width() / 2, field->height() / 2));
  ensureVisible(centre.x(), centre.y(), (field->width() + 1) / 2, (field->height() + 1) / 2 + 12);
}

bool RestoreScrollArea::focusNextPrevChild(bool next) {
  const bool moved = QWidget::focusNextPrevChild(next);
  if (moved) make_visible(QApplication::focusWidget());
  return moved;
}

}  // namespace elvarin::ui
