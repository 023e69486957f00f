// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/protection/secure_word_field.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QSignalBlocker>
#include <array>

#include "ui/protection/secret_text.h"

namespace elvarin::ui {
namespace {

bool is_space(QChar c) { return c.isSpace(); }

// The standard menu's copy, cut, undo and redo entries. Newer toolkits name
// them; older ones (6.4) only label them, so the label is read as well.
bool is_blocked_action(const QAction* action) {
  static const char* const kNames[] = {"edit-copy", "edit-cut", "edit-undo", "edit-redo"};
  static const char* const kLabels[] = {"&Copy", "Cu&t", "&Undo", "&Redo"};
  const QString name = action->objectName();
  for (const char* known : kNames) {
    if (name == QLatin1String(known)) return true;
  }
  const QString label = action->text().section(QLatin1Char('\t'), 0, 0);
  for (const char* known : kLabels) {
    if (label == QCoreApplication::translate("QLineEdit", known)) return true;
  }
  return false;
}

QAccessibleInterface* secure_word_factory(const QString& /*class_name*/, QObject* object) {
  if (auto* field = qobject_cast<SecureWordField*>(object)) return new SecureWordAccessible(field);
  return nullptr;
}

}  // namespace

void install_secure_word_accessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(&secure_word_factory);
    return true;
  }();
  (void)installed;
}

SecureWordField::SecureWordField(QWidget* parent) : QLineEdit(parent) {
  install_secure_word_accessibility();
  setDragEnabled(false);
  connect(this, &QLineEdit::textChanged, this, [this] { discard_history(); });
  // On X11 the line edit hands every mouse selection to the primary
  // selection, which any program can read or middle-click paste. While this
  // field has focus our own process can only have set it from here, so it
  // is taken back at once.
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard->supportsSelection()) {
    connect(clipboard, &QClipboard::selectionChanged, this, [this, clipboard] {
      if (clearing_selection_ || !hasFocus() || !clipboard->ownsSelection()) return;
      clearing_selection_ = true;
      clipboard->clear(QClipboard::Selection);
      clearing_selection_ = false;
    });
  }
}

bool SecureWordField::is_blocked_key(const QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Undo) ||
      event->matches(QKeySequence::Redo)) {
    return true;
  }
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  const int key = event->key();
  if (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
    constexpr std::array<int, 5> kKeys{Qt::Key_C, Qt::Key_X, Qt::Key_Z, Qt::Key_Y, Qt::Key_Insert};
    if (std::find(kKeys.begin(), kKeys.end(), key) != kKeys.end()) return true;
  }
  return modifiers == Qt::ShiftModifier && key == Qt::Key_Delete;
}

bool SecureWordField::event(QEvent* event) {
  // Taking the override keeps a window-level shortcut on the same keys
  // from firing while the field has focus.
  if (event->type() == QEvent::ShortcutOverride && is_blocked_key(static_cast<QKeyEvent*>(event))) {
    event->accept();
    return true;
  }
  return QLineEdit::event(event);
}

void SecureWordField::keyPressEvent(QKeyEvent* event) {
  if (is_blocked_key(event)) {
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void SecureWordField::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  for (QAction* action : menu->actions()) {
    if (is_blocked_action(action)) {
      action->disconnect();
      action->setEnabled(false);
    }
  }
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
  event->accept();
}

void SecureWordField::discard_history() {
  const int cursor = cursorPosition();
  const int start = selectionStart();
  const int length = selectionLength();
  {
    // Setting the text empties the undo and redo stacks, so no earlier
    // state of the phrase can be brought back.
    const QSignalBlocker blocker(this);
    setText(text());
  }
  if (start >= 0 && length > 0) {
    if (cursor == start) {
      setSelection(start + length, -length);
    } else {
      setSelection(start, length);
    }
  } else {
    setCursorPosition(cursor);
  }
}

bool SecureWordField::has_content() const {
  const QString current = text();
  return std::any_of(current.cbegin(), current.cend(), [](QChar c) { return !is_space(c); });
}

void SecureWordField::set_phrase(const security::SecureBytes& utf8) {
  QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8.data()), static_cast<qsizetype>(utf8.size()));
  wipe();
  setText(text);
  setCursorPosition(static_cast<int>(this->text().size()));
  // The field now shares this buffer and wipes it when it is emptied.
  text = QString();
}

void SecureWordField::wipe() {
  QString held = text();
  QString shown = displayText();
  {
    const QSignalBlocker blocker(this);
    setText(QString());
  }
  wipe_unshared(held);
  wipe_unshared(shown);
}

security::SecureBytes SecureWordField::take_phrase() {
  QString held = text();
  qsizetype begin = 0;
  qsizetype end = held.size();
  while (begin < end && is_space(held.at(begin))) ++begin;
  while (end > begin && is_space(held.at(end - 1))) --end;
  QByteArray utf8 = QStringView(held).mid(begin, end - begin).toUtf8();
  security::SecureBytes phrase = security::SecureBytes::copy_of(std::string_view(utf8.constData(), utf8.size()));
  wipe_unshared(utf8);
  held = QString();
  wipe();
  return phrase;
}

SecureWordAccessible::SecureWordAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::EditableText) {}

QString SecureWordAccessible::text(QAccessible::Text kind) const {
  if (kind == QAccessible::Value) return {};
  return QAccessibleWidget::text(kind);
}

QAccessible::State SecureWordAccessible::state() const {
  QAccessible::State state = QAccessibleWidget::state();
  state.passwordEdit = true;
  state.editable = true;
  return state;
}

}  // namespace elvarin::ui
