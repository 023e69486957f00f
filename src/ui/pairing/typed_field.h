// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QValidator>

namespace elvarin::ui {

// Lets an edit through only when it puts at most one new character in
// place: deletions and single keystrokes pass, anything pasted does not.
class SingleEdit final : public QValidator {
  Q_OBJECT

 public:
  explicit SingleEdit(QObject* parent);
  State validate(QString& input, int& pos) const override;
  // The text every later edit is measured against.
  void accept_text(const QString& text) { accepted_ = text; }
  // Characters an edit from `before` to `after` puts in between the common
  // prefix and suffix.
  static qsizetype inserted(const QString& before, const QString& after);

 Q_SIGNALS:
  void refused() const;

 private:
  QString accepted_;
};

// A field that must be typed one character at a time: no paste, drop,
// middle-click, context menu or multi-character commit.
class TypedField final : public QLineEdit {
  Q_OBJECT

 public:
  explicit TypedField(QWidget* parent = nullptr);

 Q_SIGNALS:
  void refused();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

// A label shown exactly while it has text.
class NoticeLabel final : public QLabel {
  Q_OBJECT

 public:
  explicit NoticeLabel(QWidget* parent = nullptr);
  void set_notice(const QString& text);
};

}  // namespace elvarin::ui
