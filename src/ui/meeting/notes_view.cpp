// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/meeting/notes_view.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>
#include <string>

#include "document_export/plain_export.h"
#include "meeting_logic/notes_html.h"
#include "ui_kit/applied_scheme.h"
#include "ui_kit/widgets/empty_state.h"

namespace elvarin::ui::meeting {
namespace {

meeting_logic::NotesPalette notes_palette() {
  const Palette& colours = current_palette();
  meeting_logic::NotesPalette result;
  for (std::size_t i = 0; i < kTokenCount; ++i) {
    const auto token = static_cast<Token>(i);
    result.emplace(std::string(token_name(token)), std::string(colours[token]));
  }
  return result;
}

// The toolkit scales headings up on its own; the document's 15 px should hold.
void drop_heading_scaling(QTextDocument& document) {
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (block.blockFormat().headingLevel() != 2) continue;
    QTextCursor cursor(block);
    QTextCharFormat block_chars = block.charFormat();
    block_chars.clearProperty(QTextFormat::FontSizeAdjustment);
    cursor.setBlockCharFormat(block_chars);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      QTextCharFormat chars = fragment.charFormat();
      chars.clearProperty(QTextFormat::FontSizeAdjustment);
      cursor.setPosition(fragment.position());
      cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
      cursor.setCharFormat(chars);
    }
  }
}

}  // namespace

NotesView::NotesView(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* pane = new QWidget(this);
  stack_ = new QStackedLayout(pane);
  stack_->setContentsMargins(0, 0, 0, 0);
  browser_ = new QTextBrowser(pane);
  browser_->setObjectName(QStringLiteral("NotesDocument"));
  browser_->setAccessibleName(QStringLiteral("Meeting notes"));
  browser_->setFrameShape(QFrame::NoFrame);
  browser_->setOpenExternalLinks(false);
  browser_->setOpenLinks(false);  // nothing in the notes navigates anywhere
  empty_ = new EmptyState("document_text", QStringLiteral("No Notes for This Meeting"),
                          QStringLiteral("The transcript is safe. Generate notes again when the service is available."),
                          pane);
  stack_->addWidget(browser_);
  stack_->addWidget(empty_);
  stack_->setCurrentWidget(empty_);
  layout->addWidget(pane, 1);
}

void NotesView::set_meeting(const core::Meeting* meeting) {
  notes_.reset();
  if (meeting != nullptr && meeting->notes) notes_ = document_export::apply_renames(*meeting).notes;
  render();
}

void NotesView::render() {
  if (!notes_) {
    browser_->clear();
    stack_->setCurrentWidget(empty_);
    return;
  }
  browser_->setHtml(QString::fromStdString(meeting_logic::notes_to_html(*notes_, notes_palette())));
  drop_heading_scaling(*browser_->document());
  stack_->setCurrentWidget(browser_);
}

void NotesView::refresh_theme() {
  const int scroll = browser_->verticalScrollBar()->value();
  const QTextCursor before = browser_->textCursor();
  const int anchor = before.anchor();
  const int position = before.position();
  render();
  if (!notes_) return;
  const int last = std::max(0, browser_->document()->characterCount() - 1);
  QTextCursor after(browser_->document());
  after.setPosition(std::clamp(anchor, 0, last));
  after.setPosition(std::clamp(position, 0, last), QTextCursor::KeepAnchor);
  browser_->setTextCursor(after);
  // The document lays itself out lazily; the scroll range must be whole first.
  browser_->document()->documentLayout()->documentSize();
  browser_->verticalScrollBar()->setValue(scroll);
}

bool NotesView::showing_notes() const { return stack_->currentWidget() == browser_; }

}  // namespace elvarin::ui::meeting
