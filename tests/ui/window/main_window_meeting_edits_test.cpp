// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "storage/note_style_cache.h"
#include "storage/store_test_support.h"
#include "ui/history/history_view.h"
#include "ui/meeting/meeting_page.h"
#include "ui/meeting/meeting_page_hooks.h"
#include "ui/window/meeting_edits/meeting_edits_controller.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "window_fixture.h"

namespace elvarin::ui {
namespace {

using MainWindowMeetingEditsTest = WindowFixture;

TEST_F(MainWindowMeetingEditsTest, ASignedOutWindowOffersNoNotesAndPutsAnEditedTitleBack) {
  MainWindow& window = build();
  const core::Meeting meeting = storage::make_meeting("018f0000-0000-7000-8000-000000000009");
  store().save(meeting);
  Q_EMIT window.history_view()->meeting_opened(meeting);
  meeting::MeetingPage& page = *window.meeting_page();

  EXPECT_FALSE(page.regenerate_button()->isEnabled());
  EXPECT_FALSE(page.style_combo()->isEnabled());
  EXPECT_EQ(page.notes_generation_notice()->text().toStdString(), kNotesUnconfirmedText);
  EXPECT_TRUE(page.title_edit()->isEnabled());

  page.title_edit()->setText("Typed while signed out");
  page.title_edit()->setModified(true);
  Q_EMIT page.title_edit()->editingFinished();
  EXPECT_EQ(page.title_edit()->text().toStdString(), meeting.title);
  EXPECT_EQ(page.mutation_jobs_in_flight(), 0);
  EXPECT_EQ(store().get(meeting.id)->title, meeting.title);
  EXPECT_FALSE(window.meeting_edits().notes_in_flight());
}

TEST_F(MainWindowMeetingEditsTest, TheWindowSetsEveryMeetingPageHook) {
  MainWindow& window = build();
  EXPECT_EQ(meeting::unset_hooks(window.meeting_page()->hooks()), std::vector<std::string_view>{});
}

// A screen reader or an input method sets the whole text; Return commits it
// like typed text. Signed out, the commit puts the stored title back.
TEST_F(MainWindowMeetingEditsTest, ATitleSetThroughTheAccessibilityInterfaceIsCommittedOnReturn) {
  MainWindow& window = build();
  const core::Meeting meeting = storage::make_meeting("018f0000-0000-7000-8000-000000000009");
  store().save(meeting);
  Q_EMIT window.history_view()->meeting_opened(meeting);
  QLineEdit* field = window.meeting_page()->title_edit();
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->text(QAccessible::Name), "Meeting title");

  accessible->setText(QAccessible::Value, "Set by a screen reader");
  ASSERT_EQ(field->text(), "Set by a screen reader");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(field->text().toStdString(), meeting.title);
  EXPECT_EQ(store().get(meeting.id)->title, meeting.title);
}

TEST_F(MainWindowMeetingEditsTest, TheScrubEmptiesTheStylePicker) {
  storage::NoteStyle style;
  style.id = "s-1";
  style.name = "Team standup";
  style.text = "Short.";
  storage::NoteStyleStore(config_.data_dir).replace_all(std::vector<storage::NoteStyle>{style});
  MainWindow& window = build();
  const core::Meeting meeting = storage::make_meeting("018f0000-0000-7000-8000-000000000009");
  Q_EMIT window.history_view()->meeting_opened(meeting);
  // The cache is read off the GUI thread; the picker fills once it answers.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.meeting_page()->style_combo()->count() > 0; }));
  EXPECT_EQ(window.meeting_page()->style_combo()->currentText(), "Team standup");
  window.clear_account_content();
  EXPECT_EQ(window.meeting_page()->style_combo()->count(), 0);
}

}  // namespace
}  // namespace elvarin::ui
