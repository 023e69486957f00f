// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The window's live captions wiring: the controller over the record page's
// live widgets, the live card's button and the activity timer slot.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "ui/record/live_transcript_dialog.h"
#include "ui/record/record_page.h"
#include "ui/window/recording/live_caption_controller.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/pills.h"
#include "window_fixture.h"

namespace elvarin::ui {
namespace {

using MainWindowLiveTest = WindowFixture;

TEST_F(MainWindowLiveTest, TheLiveCardsButtonOpensTheDialogAndTheTimerHidesThePillWhenNotRecording) {
  MainWindow& window = build();
  LiveCaptionController* live = window.live_captions();
  ASSERT_NE(live, nullptr);
  ASSERT_NE(window.record_page(), nullptr);
  EXPECT_EQ(live->live_state(), "idle");

  window.record_page()->live_open_button()->click();
  LiveTranscriptDialog* dialog = live->live_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->parentWidget(), &window);
  EXPECT_EQ(dialog->status_label()->text(), QStringLiteral("Live transcription has stopped."));
  EXPECT_EQ(dialog->editor()->placeholderText(), QStringLiteral("Listening for speech…"));
  window.show_live_transcript();
  EXPECT_EQ(live->live_dialog(), dialog) << "an open dialog is raised, not built again";

  timers_.timers.at("live_activity")->running = true;
  timers_.timers.at("live_activity")->fire();
  EXPECT_EQ(window.record_page()->live_activity_pill()->state(), std::nullopt);
  EXPECT_FALSE(timers_.timers.at("live_activity")->running);

  // Without a meeting and a session nothing starts.
  live->start_live_transcription(nullptr, nullptr);
  EXPECT_FALSE(live->live_worker_running());
}

}  // namespace
}  // namespace elvarin::ui
