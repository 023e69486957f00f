// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/protection/secure_word_field.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include "ui_kit/ui_test_app.h"

namespace elvarin::ui {
namespace {

const QString kPhrase = QStringLiteral("abandon ability able about above absent");

// The application exists before the fixture's widgets.
struct WithApp {
  WithApp() { ui_app(); }
};

class SecureWordFieldTest : private WithApp, public testing::Test {
 protected:
  void SetUp() override {
    ui_app();
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    layout_ = new QVBoxLayout(&window_);
    field_ = new SecureWordField(&window_);
    field_->setAccessibleName(QStringLiteral("Recovery words"));
    field_->setAccessibleDescription(QStringLiteral("Type all 12 words in order"));
    layout_->addWidget(field_);
    window_.show();
    QApplication::setActiveWindow(&window_);
    field_->setFocus();
  }
  void TearDown() override { QGuiApplication::clipboard()->clear(); }

  QWidget window_;
  QVBoxLayout* layout_ = nullptr;
  SecureWordField* field_ = nullptr;
};

TEST_F(SecureWordFieldTest, KeepsNoUndoOrRedoHistory) {
  QTest::keyClicks(field_, QStringLiteral("abandon ability"));
  QTest::keyClick(field_, Qt::Key_Backspace);
  QTest::keyClick(field_, Qt::Key_Backspace);
  EXPECT_EQ(field_->text(), QStringLiteral("abandon abili"));
  EXPECT_FALSE(field_->isUndoAvailable());
  QTest::keyClick(field_, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(field_->text(), QStringLiteral("abandon abili"));
  QTest::keyClick(field_, Qt::Key_Y, Qt::ControlModifier);
  QTest::keyClick(field_, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(field_->text(), QStringLiteral("abandon abili"));
  // The line edit's own undo finds nothing either.
  field_->undo();
  EXPECT_EQ(field_->text(), QStringLiteral("abandon abili"));
}

TEST_F(SecureWordFieldTest, CopyAndCutKeysNeverReachTheClipboardOrAWindowShortcut) {
  int shortcut_fired = 0;
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } keys[] = {{Qt::Key_C, Qt::ControlModifier},
              {Qt::Key_X, Qt::ControlModifier},
              {Qt::Key_Insert, Qt::ControlModifier},
              {Qt::Key_Delete, Qt::ShiftModifier},
              {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier}};
  for (const auto& k : keys) {
    auto* shortcut = new QShortcut(QKeySequence(k.key | k.modifiers), &window_);
    QObject::connect(shortcut, &QShortcut::activated, [&shortcut_fired] { ++shortcut_fired; });
  }
  field_->setText(kPhrase);
  for (const auto& k : keys) {
    field_->selectAll();
    QTest::keyClick(field_, k.key, k.modifiers);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("untouched")) << k.key;
    EXPECT_EQ(field_->text(), kPhrase) << k.key;
  }
  EXPECT_EQ(shortcut_fired, 0);
  field_->copy();
  field_->cut();
  QMetaObject::invokeMethod(field_, "copy");
  QMetaObject::invokeMethod(field_, "cut");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
  EXPECT_EQ(field_->text(), kPhrase);
}

TEST_F(SecureWordFieldTest, ItsOwnPasteStillWorksUnchanged) {
  QGuiApplication::clipboard()->setText(QStringLiteral("1. abandon"));
  QTest::keyClick(field_, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(field_->text(), QStringLiteral("1. abandon"));
}

TEST_F(SecureWordFieldTest, ContextMenuOffersNoCopyCutUndoOrRedo) {
  field_->setText(kPhrase);
  field_->selectAll();
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), field_->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(field_, &event);
  QMenu* menu = field_->findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  int blocked = 0;
  for (QAction* action : menu->actions()) {
    const QString label = action->text().section('\t', 0, 0).remove('&');
    if (label == "Copy" || label == "Cut" || label == "Undo" || label == "Redo") {
      EXPECT_FALSE(action->isEnabled()) << label.toStdString();
      action->trigger();
      ++blocked;
    }
  }
  EXPECT_EQ(blocked, 4);
  // Paste and Select All stay as they are.
  EXPECT_GE(menu->actions().size(), 6);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
  EXPECT_EQ(field_->text(), kPhrase);
  menu->close();
}

TEST_F(SecureWordFieldTest, DraggingTheSelectionIsOff) { EXPECT_FALSE(field_->dragEnabled()); }

TEST_F(SecureWordFieldTest, AssistiveTechnologyGetsItsNameButNoValue) {
  field_->setText(kPhrase);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field_);
  ASSERT_NE(accessible, nullptr);
  EXPECT_NE(dynamic_cast<SecureWordAccessible*>(accessible), nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::EditableText);
  EXPECT_TRUE(accessible->text(QAccessible::Value).isEmpty());
  EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Recovery words"));
  EXPECT_EQ(accessible->text(QAccessible::Description), QStringLiteral("Type all 12 words in order"));
  EXPECT_TRUE(accessible->state().passwordEdit);
  EXPECT_EQ(accessible->textInterface(), nullptr);
  for (const QAccessible::Text kind : {QAccessible::Name, QAccessible::Description, QAccessible::Help}) {
    EXPECT_FALSE(accessible->text(kind).contains(QStringLiteral("abandon")));
  }
  // Any other widget keeps its own interface.
  QLineEdit plain(&window_);
  EXPECT_EQ(dynamic_cast<SecureWordAccessible*>(QAccessible::queryAccessibleInterface(&plain)), nullptr);
}

TEST_F(SecureWordFieldTest, ASelectionKeepsItsDirectionAcrossAChange) {
  field_->setText(kPhrase);
  field_->setSelection(10, -6);  // from 10 back to 4
  EXPECT_EQ(field_->cursorPosition(), 4);
  // What every change of the text runs.
  Q_EMIT field_->textChanged(field_->text());
  EXPECT_EQ(field_->selectionStart(), 4);
  EXPECT_EQ(field_->selectionLength(), 6);
  EXPECT_EQ(field_->cursorPosition(), 4);
  field_->setSelection(4, 6);
  Q_EMIT field_->textChanged(field_->text());
  EXPECT_EQ(field_->cursorPosition(), 10);
  EXPECT_EQ(field_->selectionLength(), 6);
}

TEST_F(SecureWordFieldTest, TakesThePhraseTrimmedAndIsLeftEmpty) {
  field_->setText(QStringLiteral("  ") + kPhrase + QStringLiteral("\t"));
  EXPECT_TRUE(field_->has_content());
  const security::SecureBytes phrase = field_->take_phrase();
  EXPECT_EQ(phrase.text(), kPhrase.toStdString());
  EXPECT_TRUE(field_->text().isEmpty());
  EXPECT_FALSE(field_->isUndoAvailable());
  field_->setText(QStringLiteral("   "));
  EXPECT_FALSE(field_->has_content());
}

}  // namespace
}  // namespace elvarin::ui
