// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/record/live_transcript_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include "ui_kit/ui_test_app.h"
#include "ui_kit/widgets/icon_widgets.h"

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

// A transcript long enough to scroll, and the edits a caption result makes.
QString long_transcript() {
  QString text;
  for (int i = 0; i < 200; ++i) {
    if (!text.isEmpty()) text += QStringLiteral("\n\n");
    text += QStringLiteral("[0:%1] Ana\nline %2").arg(i % 60, 2, 10, QLatin1Char('0')).arg(i);
  }
  return text;
}

TEST(LiveTranscriptDialog, AReaderScrolledBackKeepsTheirPlaceAndOneAtTheEndFollows) {
  ui_app();
  const QString base = long_transcript();
  const struct {
    const char* what;
    qsizetype removed;
    QString inserted;
    QString expected;
  } edits[] = {
      {"a turn is appended", 0, QStringLiteral("\n\n[3:20] Ben\nnew"), base + QStringLiteral("\n\n[3:20] Ben\nnew")},
      {"the last line grows", 0, QStringLiteral(" more"), base + QStringLiteral(" more")},
      {"the last line is replaced", 3, QStringLiteral("X"), base.chopped(3) + QStringLiteral("X")},
  };
  for (const auto& edit : edits) {
    for (const bool at_end : {true, false}) {
      LiveTranscriptDialog dialog;
      dialog.show();
      dialog.show_content(QStringLiteral("placeholder"), base, QStringLiteral("status"));
      QScrollBar* bar = dialog.editor()->verticalScrollBar();
      ASSERT_GT(bar->maximum(), 20) << edit.what;
      if (at_end) {
        dialog.jump_to_latest();
      } else {
        bar->setValue(10);
      }
      ASSERT_TRUE(dialog.show_edit(QStringLiteral("placeholder"), edit.removed, edit.inserted, QStringLiteral("s")));
      EXPECT_EQ(dialog.editor()->toPlainText(), edit.expected) << edit.what;
      EXPECT_EQ(dialog.shown_text(), edit.expected) << edit.what;
      if (at_end) {
        EXPECT_EQ(bar->value(), bar->maximum()) << edit.what << ": a reader at the end follows";
      } else {
        EXPECT_EQ(bar->value(), 10) << edit.what << ": a reader scrolled back stays";
      }
      EXPECT_EQ(dialog.status_label()->text(), QStringLiteral("s"));
    }
  }
}

TEST(LiveTranscriptDialog, AnEditReachingPastTheTextIsRefusedAndChangesNothing) {
  ui_app();
  LiveTranscriptDialog dialog;
  dialog.show_content(QStringLiteral("p"), QStringLiteral("abc"), QStringLiteral("s"));
  for (const qsizetype removed : {qsizetype{4}, qsizetype{-1}}) {
    EXPECT_FALSE(dialog.show_edit(QStringLiteral("q"), removed, QStringLiteral("x"), QStringLiteral("t")));
    EXPECT_EQ(dialog.editor()->toPlainText(), QStringLiteral("abc"));
    EXPECT_EQ(dialog.editor()->placeholderText(), QStringLiteral("p"));
    EXPECT_EQ(dialog.status_label()->text(), QStringLiteral("s"));
  }
}

TEST(LiveTranscriptDialog, ACarriageReturnLineBreakInATurnStillEndsAtTheWholeText) {
  ui_app();
  // The editor holds "\r\n" as one position, so the text no longer lines
  // up with what was set; each change must still show what a fresh
  // editor shows for the whole text.
  const QString steps[] = {
      QStringLiteral("[0:01] Ana\none\r\ntwo"),
      QStringLiteral("[0:01] Ana\none\r\ntwo three"),
      QStringLiteral("[0:01] Ana\none\r\ntwo three\n\n[0:04] Ben\nhi"),
      QStringLiteral("[0:01] Ana\none"),
  };
  LiveTranscriptDialog dialog;
  for (const QString& text : steps) {
    dialog.show_content(QStringLiteral("p"), text, QStringLiteral("s"));
    QPlainTextEdit fresh;
    fresh.setPlainText(text);
    EXPECT_EQ(dialog.editor()->toPlainText(), fresh.toPlainText()) << text.toStdString();
  }
}

}  // namespace
}  // namespace elvarin::ui
