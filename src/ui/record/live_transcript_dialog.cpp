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

#include "ui/widgets/icon_widgets.h"
#include "ui/widgets/text.h"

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
  if (editor_->placeholderText() != placeholder) editor_->setPlaceholderText(placeholder);
  if (text != shown_) {
    QScrollBar* bar = editor_->verticalScrollBar();
    const int position = bar->value();
    const bool at_end = position >= bar->maximum();
    // Partials change only the newest turn: edit the text after the part
    // both share rather than lay out the whole transcript again.
    const qsizetype limit = std::min(text.size(), shown_.size());
    qsizetype common = 0;
    while (common < limit && text[common] == shown_[common]) ++common;
    if (common > 0 && text[common - 1].isHighSurrogate()) --common;
    QTextCursor cursor(editor_->document());
    cursor.setPosition(static_cast<int>(common));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.insertText(text.mid(common));
    shown_ = text;
    if (at_end) {
      jump_to_latest();
    } else {
      bar->setValue(position);
    }
  }
  if (status_->text() != status) status_->setText(status);
}

void LiveTranscriptDialog::jump_to_latest() {
  QScrollBar* bar = editor_->verticalScrollBar();
  bar->setValue(bar->maximum());
}

}  // namespace elvarin::ui
