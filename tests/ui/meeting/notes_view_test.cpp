// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/meeting/notes_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <memory>

#include "meeting_fixtures.h"
#include "ui_kit/ui_test_app.h"
#include "ui_kit/widgets/empty_state.h"

namespace elvarin::ui::meeting {
namespace {

using testing::sample_meeting;

core::Notes sample_notes() {
  core::Notes notes;
  notes.summary = "  We agreed on the <b>budget</b>.  ";
  notes.key_points = {"Marketing & sales"};
  notes.action_items = {{"Send the deck", "Speaker 2", "Friday"}};
  notes.questions_and_answers = {{"Which budget?", std::nullopt, "Remote 1", std::nullopt}};
  notes.participants = {"Speaker 2", "Remote 1"};
  return notes;
}

class NotesViewTest : public ::testing::Test {
 protected:
  NotesViewTest() {
    install_fake_appearance();
    apply_theme(ui_app(), config_with_theme("light"));
    meeting.notes = sample_notes();
    meeting.speaker_renames = {{"Speaker 2", "Dana"}};
    view = std::make_unique<NotesView>();
  }
  ~NotesViewTest() override { apply_theme(ui_app(), config_with_theme("light")); }

  QString text() const { return view->document()->toPlainText(); }

  core::Meeting meeting = sample_meeting();
  std::unique_ptr<NotesView> view;
};

TEST_F(NotesViewTest, NoMeetingOrNoNotesShowsTheEmptyState) {
  EXPECT_FALSE(view->showing_notes());
  EXPECT_EQ(view->empty_state()->title->text(), "No Notes for This Meeting");
  view->set_meeting(&meeting);
  ASSERT_TRUE(view->showing_notes());
  core::Meeting bare = sample_meeting("m-2");
  view->set_meeting(&bare);
  EXPECT_FALSE(view->showing_notes());
  EXPECT_TRUE(text().isEmpty());
  view->set_meeting(&meeting);
  view->set_meeting(nullptr);
  EXPECT_FALSE(view->showing_notes());
}

TEST_F(NotesViewTest, EmptyNotesShowAnEmptyDocument) {
  meeting.notes = core::Notes{};
  meeting.notes->summary = " \n ";
  view->set_meeting(&meeting);
  EXPECT_TRUE(view->showing_notes());
  EXPECT_TRUE(text().trimmed().isEmpty());
}

TEST_F(NotesViewTest, NotesShowRenamedAndLiterally) {
  view->set_meeting(&meeting);
  const QString shown = text();
  EXPECT_TRUE(shown.contains("We agreed on the <b>budget</b>.")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("Marketing & sales"));
  EXPECT_TRUE(shown.contains("Q&A"));
  EXPECT_TRUE(shown.contains("Left open"));
  // The owner chip follows a non-breaking space, which plain text turns into a blank.
  EXPECT_TRUE(view->document()->document()->toRawText().contains(
      QString::fromUtf8("\u2610 Send the deck\u00A0Dana due Friday")));
  EXPECT_TRUE(shown.contains("Dana, Remote 1"));
  EXPECT_FALSE(shown.contains("Speaker 2"));
  EXPECT_FALSE(view->document()->openExternalLinks());
  EXPECT_FALSE(view->document()->openLinks());
  EXPECT_EQ(view->document()->objectName(), "NotesDocument");
}

TEST_F(NotesViewTest, HeadingsKeepTheDocumentsSize) {
  view->set_meeting(&meeting);
  int headings = 0;
  for (QTextBlock block = view->document()->document()->begin(); block.isValid(); block = block.next()) {
    if (block.blockFormat().headingLevel() != 2) continue;
    ++headings;
    EXPECT_FALSE(block.charFormat().hasProperty(QTextFormat::FontSizeAdjustment)) << block.text().toStdString();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      EXPECT_FALSE(it.fragment().charFormat().hasProperty(QTextFormat::FontSizeAdjustment));
      EXPECT_EQ(it.fragment().charFormat().font().pixelSize(), 15);
    }
  }
  EXPECT_EQ(headings, 5);  // Summary, Key Points, Action Items, Q&A, Participants
}

TEST_F(NotesViewTest, ThemeChangeKeepsTheReadersPlace) {
  for (int i = 0; i < 200; ++i) meeting.notes->key_points.push_back("point " + std::to_string(i));
  view->resize(400, 200);
  view->show();
  view->set_meeting(&meeting);
  QScrollBar* bar = view->document()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 100);
  QTextCursor selection(view->document()->document());
  selection.setPosition(40);
  selection.setPosition(55, QTextCursor::KeepAnchor);
  view->document()->setTextCursor(selection);
  const QString selected = view->document()->textCursor().selectedText();
  bar->setValue(bar->maximum() / 2);  // away from the selection
  const int scrolled = bar->value();

  apply_theme(ui_app(), config_with_theme("dark"));  // reaches the view through its refresh_theme
  EXPECT_EQ(bar->value(), scrolled);
  EXPECT_EQ(view->document()->textCursor().anchor(), 40);
  EXPECT_EQ(view->document()->textCursor().position(), 55);
  EXPECT_EQ(view->document()->textCursor().selectedText(), selected);
  EXPECT_TRUE(view->document()->toHtml().contains(QString::fromLatin1(palette("dark")[Token::textPrimary].data(), 7),
                                                  Qt::CaseInsensitive));
  view->hide();
}

}  // namespace
}  // namespace elvarin::ui::meeting
