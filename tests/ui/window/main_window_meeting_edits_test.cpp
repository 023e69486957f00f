// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "storage/note_style_cache.h"
#include "storage/store_test_support.h"
#include "ui/history/history_view.h"
#include "ui/meeting/meeting_page.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui/window/meeting_edits/meeting_edits_controller.h"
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

TEST_F(MainWindowMeetingEditsTest, TheScrubEmptiesTheStylePicker) {
  storage::NoteStyle style;
  style.id = "s-1";
  style.name = "Team standup";
  style.text = "Short.";
  storage::NoteStyleStore(config_.data_dir).replace_all(std::vector<storage::NoteStyle>{style});
  MainWindow& window = build();
  const core::Meeting meeting = storage::make_meeting("018f0000-0000-7000-8000-000000000009");
  Q_EMIT window.history_view()->meeting_opened(meeting);
  EXPECT_EQ(window.meeting_page()->style_combo()->currentText(), "Team standup");
  window.clear_account_content();
  EXPECT_EQ(window.meeting_page()->style_combo()->count(), 0);
}

}  // namespace
}  // namespace elvarin::ui
