// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace elvarin::ui {

class IconButton;

// The non-modal "Live Transcript — Elvarin" dialog: a heading with
// "Jump to Latest", a status line and the whole provisional transcript,
// read-only and plain text. Deleted on close. GUI thread.
class LiveTranscriptDialog : public QDialog {
 public:
  explicit LiveTranscriptDialog(QWidget* parent = nullptr);

  // Replaces the text only when it changed: a reader at the end follows
  // new text, one scrolled back keeps their place.
  void show_content(const QString& placeholder, const QString& text, const QString& status);
  // The same for a text given as its change: the last `removed` UTF-16
  // units go and `inserted` follows. False, and nothing changes, when
  // fewer than `removed` are shown.
  bool show_edit(const QString& placeholder, qsizetype removed, const QString& inserted, const QString& status);
  // The text as last set.
  const QString& shown_text() const noexcept { return shown_; }
  void jump_to_latest();

  QPlainTextEdit* editor() const noexcept { return editor_; }
  QLabel* status_label() const noexcept { return status_; }
  IconButton* jump_button() const noexcept { return jump_; }
  QPushButton* close_button() const noexcept { return close_; }

 private:
  QPlainTextEdit* editor_ = nullptr;
  QLabel* status_ = nullptr;
  IconButton* jump_ = nullptr;
  QPushButton* close_ = nullptr;
  QString shown_;  // the editor's text as last set
};

}  // namespace elvarin::ui
