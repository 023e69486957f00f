// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/pairing/typed_field.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <algorithm>

namespace elvarin::ui {

// Text is kept from arriving in bulk at two levels. The event handlers swallow paste keys, long
// input method commits, middle clicks and drops before QLineEdit acts on them, while the validator
// measures the text an edit would leave against the last accepted text. Both levels report through
// the refused signal, the validator's being forwarded by the field.
SingleEdit::SingleEdit(QObject* parent) : QValidator(parent) {}

// From "abc" to "aXYc" the prefix is 1 and the suffix 1, so 4 - 1 - 1 = 2 characters are new. A
// pure deletion gives 0.
qsizetype SingleEdit::inserted(const QString& before, const QString& after) {
  const qsizetype shortest = std::min(before.size(), after.size());
  qsizetype prefix = 0;
  while (prefix < shortest && before[prefix] == after[prefix]) ++prefix;
  qsizetype suffix = 0;
  // The suffix stops where the prefix ended, so no character counts twice: "aa" to "aaa" gives
  // prefix 2, suffix 0 and result 1, not -1.
  while (suffix < shortest - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  return after.size() - prefix - suffix;
}

QValidator::State SingleEdit::validate(QString& input, int&) const {
  // The field's own text already holds the edit here, so the last
  // accepted text is the measure.
  if (inserted(accepted_, input) > 1) {
    Q_EMIT refused();
    return Invalid;
  }
  return Acceptable;
}

TypedField::TypedField(QWidget* parent) : QLineEdit(parent) {
  setContextMenuPolicy(Qt::NoContextMenu);
  setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
  setMinimumHeight(30);
  setDragEnabled(false);
  auto* validator = new SingleEdit(this);
  connect(validator, &SingleEdit::refused, this, &TypedField::refused);
  // textChanged, unlike textEdited, also fires when the program sets the text, so the measure
  // follows those changes too.
  connect(this, &QLineEdit::textChanged, validator, &SingleEdit::accept_text);
  setValidator(validator);
}

void TypedField::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Paste) || event->text().size() > 1 ||
      (event->key() == Qt::Key_Insert && event->modifiers() & Qt::ShiftModifier)) {
    event->accept();
    Q_EMIT refused();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void TypedField::inputMethodEvent(QInputMethodEvent* event) {
  if (event->commitString().size() > 1) {
    event->accept();
    Q_EMIT refused();
    return;
  }
  QLineEdit::inputMethodEvent(event);
}

void TypedField::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton) {
    event->accept();
    Q_EMIT refused();
    return;
  }
  QLineEdit::mousePressEvent(event);
}

void TypedField::mouseReleaseEvent(QMouseEvent* event) {
  // The selection paste of X11 happens on the middle button's release.
  if (event->button() == Qt::MiddleButton) {
    // No signal here, because the press has already reported the refusal.
    event->accept();
    return;
  }
  QLineEdit::mouseReleaseEvent(event);
}

void TypedField::dragEnterEvent(QDragEnterEvent* event) {
  event->ignore();
  Q_EMIT refused();
}

void TypedField::dragMoveEvent(QDragMoveEvent* event) { event->ignore(); }

void TypedField::dropEvent(QDropEvent* event) {
  event->ignore();
  Q_EMIT refused();
}

NoticeLabel::NoticeLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setProperty("recoveryBody", QStringLiteral("true"));
  hide();
}

void NoticeLabel::set_notice(const QString& text) {
  setText(text);
  setVisible(!text.isEmpty());
}

}  // namespace elvarin::ui
