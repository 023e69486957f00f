// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/record/live_transcript_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "ui/ui_test_app.h"
#include "ui/widgets/icon_widgets.h"

namespace elvarin::ui {
namespace {

TEST(LiveTranscriptDialog, EditsInPlaceEndUpWithExactlyTheNewText) {
  ui_app();
  LiveTranscriptDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Live Transcript — Elvarin"));
  EXPECT_TRUE(dialog.testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_EQ(dialog.close_button()->text(), QStringLiteral("Close"));
  const QString steps[] = {
      QStringLiteral("[0:01] Ana\nhel"),
      QStringLiteral("[0:01] Ana\nhello"),
      QStringLiteral("[0:01] Ana\nhello \U0001F600"),
      QStringLiteral("[0:01] Ana\nhello \U0001F601 there"),  // differs inside a surrogate pair
      QStringLiteral("[0:01] Ben\nhello"),                   // a revision of an earlier line
      QStringLiteral(""),
      QStringLiteral("[0:05] Speaker\nagain\n\n[0:07] Ana\nmore"),
  };
  for (const QString& text : steps) {
    dialog.show_content(QStringLiteral("Listening for speech…"), text, QStringLiteral("status"));
    EXPECT_EQ(dialog.editor()->toPlainText(), text);
  }
  EXPECT_EQ(dialog.editor()->placeholderText(), QStringLiteral("Listening for speech…"));
  EXPECT_EQ(dialog.status_label()->text(), QStringLiteral("status"));
  EXPECT_EQ(dialog.status_label()->textFormat(), Qt::PlainText);
}

}  // namespace
}  // namespace elvarin::ui
