// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QAccessibleWidget>
#include <QLineEdit>

#include "security/secure_bytes.h"

class QKeyEvent;

namespace elvarin::ui {

// The single-line field the recovery words are typed or pasted into. It
// looks and edits like a line edit, but the phrase never leaves it except
// through take_phrase(): no copy, cut or drag, no undo or redo history, no
// X11 primary selection, and
// an empty value for assistive technology (its name and description stay).
// It judges nothing: no counting, word list or suggestions. The phrase lives
// only in the edit buffer, which every emptying wipes. GUI thread only.
class SecureWordField : public QLineEdit {
  Q_OBJECT

 public:
  explicit SecureWordField(QWidget* parent = nullptr);

  // Fills the field from UTF-8 with the cursor at the end.
  void set_phrase(const security::SecureBytes& utf8);
  // The text with its outer white space removed, then the field emptied;
  // every copy made on the way is wiped.
  security::SecureBytes take_phrase();
  // Empties the field and wipes the buffers it held.
  void wipe();
  // Whether the text holds anything but white space, without copying it.
  bool has_content() const;

  // Whether this key is one the field refuses (copy, cut, undo, redo).
  static bool is_blocked_key(const QKeyEvent* event);

 public Q_SLOTS:
  // Nothing leaves by the clipboard. Slots, so a call by name (a shortcut
  // or action wired to "copy()") finds these before the line edit's own.
  void copy() const {}
  void cut() {}

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void discard_history();

  bool clearing_selection_ = false;
};

// What assistive technology sees of the field: an editable text with the
// password-edit state and no value.
class SecureWordAccessible : public QAccessibleWidget {
 public:
  explicit SecureWordAccessible(QWidget* widget);
  QString text(QAccessible::Text kind) const override;
  QAccessible::State state() const override;
};

// Installs, once per process, the factory that gives every SecureWordField
// its SecureWordAccessible. The field's constructor calls it.
void install_secure_word_accessibility();

}  // namespace elvarin::ui
