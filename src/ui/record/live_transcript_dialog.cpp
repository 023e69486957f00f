// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/record/live_transcript_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui {

LiveTranscriptDialog::LiveTranscriptDialog(QWidget* parent) : QDialog(parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(QStringLiteral("Live Transcript — Elvarin"));
  setAccessibleName(QStringLiteral("Complete live transcript"));
  resize(720, 620);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(12);

  auto* header = new QHBoxLayout();
  QLabel* heading = plain_label(QStringLiteral("Live Transcript"), this);
  heading->setObjectName(QStringLiteral("DialogTitle"));
  header->addWidget(heading);
  header->addStretch();
  IconButtonOptions options;
  options.text = QStringLiteral("Jump to Latest");
  jump_ = new IconButton("arrow_download", QStringLiteral("Jump to Latest"), std::move(options), this);
  jump_->set_variant("subtle");
  jump_->setAutoDefault(false);
  connect(jump_, &QPushButton::clicked, this, [this] { jump_to_latest(); });
  header->addWidget(jump_);
  column->addLayout(header);

  status_ = plain_label({}, this);
  status_->setProperty("class", QStringLiteral("caption"));
  status_->setWordWrap(true);
  column->addWidget(status_);

  auto* card = new QFrame(this);
  card->setProperty("card", true);
  auto* card_column = new QVBoxLayout(card);
  card_column->setContentsMargins(16, 16, 16, 16);
  editor_ = new QPlainTextEdit(card);
  editor_->setReadOnly(true);
  editor_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  editor_->setAccessibleName(QStringLiteral("Live transcript text"));
  card_column->addWidget(editor_);
  column->addWidget(card, 1);

  auto* footer = new QHBoxLayout();
  footer->addStretch();
  close_ = new QPushButton(QStringLiteral("Close"), this);
  close_->setProperty("quiet", true);
  close_->setAutoDefault(false);
  connect(close_, &QPushButton::clicked, this, &QDialog::close);
  footer->addWidget(close_);
  column->addLayout(footer);
}

void LiveTranscriptDialog::show_content(const QString& placeholder, const QString& text, const QString& status) {
  // Partials change only the newest turn: edit the text after the part
  // both share rather than lay out the whole transcript again.
  const qsizetype limit = std::min(text.size(), shown_.size());
  qsizetype common = 0;
  while (common < limit && text[common] == shown_[common]) ++common;
  if (common > 0 && text[common - 1].isHighSurrogate()) --common;
  show_edit(placeholder, shown_.size() - common, text.mid(common), status);
}

bool LiveTranscriptDialog::show_edit(const QString& placeholder, qsizetype removed, const QString& inserted,
                                     const QString& status) {
  if (removed < 0 || removed > shown_.size()) return false;
  if (editor_->placeholderText() != placeholder) editor_->setPlaceholderText(placeholder);
  if (removed > 0 || !inserted.isEmpty()) {
    QScrollBar* bar = editor_->verticalScrollBar();
    const int position = bar->value();
    const bool at_end = position >= bar->maximum();
    QTextDocument* document = editor_->document();
    const bool positions_agree = document->characterCount() - 1 == shown_.size();
    const qsizetype kept = shown_.size() - removed;
    shown_.chop(removed);
    shown_ += inserted;
    QTextCursor cursor(document);
    if (positions_agree) {
      cursor.movePosition(QTextCursor::End);
      if (removed > 0) cursor.setPosition(static_cast<int>(kept), QTextCursor::KeepAnchor);
      cursor.insertText(inserted);
    } else {
      // A "\r\n" inside a turn is one position in the document: edit by
      // the whole text instead.
      cursor.select(QTextCursor::Document);
      cursor.insertText(shown_);
    }
    if (at_end) {
      jump_to_latest();
    } else {
      bar->setValue(position);
    }
  }
  if (status_->text() != status) status_->setText(status);
  return true;
}

void LiveTranscriptDialog::jump_to_latest() {
  QScrollBar* bar = editor_->verticalScrollBar();
  bar->setValue(bar->maximum());
}

}  // namespace elvarin::ui
