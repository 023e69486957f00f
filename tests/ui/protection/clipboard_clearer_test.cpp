// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/protection/clipboard_clearer.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "ui_kit/ui_test_app.h"

namespace elvarin::ui {
namespace {

// Checks that the clearer empties the clipboard only while the content it recorded is still there.
// record() arms it; a later change, a successful clear(), reset() or dispose() disarms it, and
// clear() then answers CHANGED and leaves the text alone. The tests share the application's one
// clipboard, so each starts from seeded text and empties it afterwards.
class ClipboardClearerTest : public testing::Test {
 protected:
  void SetUp() override {
    // QGuiApplication::clipboard() needs a running application object, so this comes first.
    ui_app();
    clipboard()->setText(QStringLiteral("abandon ability able"));
  }
  void TearDown() override { clipboard()->clear(); }
  static QClipboard* clipboard() { return QGuiApplication::clipboard(); }
};

TEST_F(ClipboardClearerTest, ClearsOnlyAfterARecordedPaste) {
  ClipboardClearer clearer(clipboard());
  EXPECT_FALSE(clearer.can_clear());
  EXPECT_EQ(clearer.clear(), ClearOutcome::CHANGED);
  EXPECT_EQ(clipboard()->text(), QStringLiteral("abandon ability able"));

  clearer.record();
  EXPECT_TRUE(clearer.can_clear());
  EXPECT_EQ(clearer.clear(), ClearOutcome::CLEARED);
  EXPECT_TRUE(clipboard()->text().isEmpty());
  EXPECT_FALSE(clearer.can_clear());
  // Clearing used up the record, so a second call has nothing left to match.
  EXPECT_EQ(clearer.clear(), ClearOutcome::CHANGED);
}

TEST_F(ClipboardClearerTest, AChangeElsewhereDisarmsIt) {
  ClipboardClearer clearer(clipboard());
  clearer.record();
  clipboard()->setText(QStringLiteral("something the person copied"));
  EXPECT_FALSE(clearer.can_clear());
  EXPECT_EQ(clearer.clear(), ClearOutcome::CHANGED);
  EXPECT_EQ(clipboard()->text(), QStringLiteral("something the person copied"));
}

TEST_F(ClipboardClearerTest, ConnectsOnceAndStaysDisposed) {
  ClipboardClearer clearer(clipboard());
  EXPECT_FALSE(clearer.connected());
  clearer.record();
  // The repeat must not connect a second time.
  clearer.record();
  EXPECT_TRUE(clearer.connected());
  clearer.reset();
  EXPECT_FALSE(clearer.can_clear());

  clearer.dispose();
  clearer.dispose();
  EXPECT_TRUE(clearer.disposed());
  EXPECT_FALSE(clearer.connected());
  // Disposal is final: a later record() does not arm it again.
  clearer.record();
  EXPECT_FALSE(clearer.can_clear());
  EXPECT_EQ(clearer.clear(), ClearOutcome::CHANGED);
}

TEST(ClearOutcomeTokenTest, NamesEachOutcome) {
  EXPECT_EQ(to_token(ClearOutcome::CLEARED), "cleared");
  EXPECT_EQ(to_token(ClearOutcome::CHANGED), "changed");
  EXPECT_EQ(to_token(ClearOutcome::NOT_CONFIRMED), "not_confirmed");
}

}  // namespace
}  // namespace elvarin::ui
