// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The primary selection exists only on a real X server; offscreen these
// cases skip, and the ui_protection_x11_integration run drives them.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QVBoxLayout>

#include "ui/protection/secure_word_field.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui {
namespace {

// The application exists before the fixture's widgets.
struct WithApp {
  WithApp() { ui_app(); }
};

class SecureWordFieldX11Test : private WithApp, public testing::Test {
 protected:
  void SetUp() override {
    ui_app();
    if (!QGuiApplication::clipboard()->supportsSelection()) GTEST_SKIP() << "no primary selection here";
    auto* layout = new QVBoxLayout(&window_);
    field_ = new SecureWordField(&window_);
    layout->addWidget(field_);
    window_.resize(400, 80);
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    window_.activateWindow();
    field_->setFocus();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"), QClipboard::Selection);
  }

  QWidget window_;
  SecureWordField* field_ = nullptr;
};

TEST_F(SecureWordFieldX11Test, MouseSelectionNeverReachesThePrimarySelection) {
  field_->setText(QStringLiteral("abandon ability able"));
  QTest::mouseDClick(field_, Qt::LeftButton, Qt::NoModifier, QPoint(10, field_->height() / 2));
  ASSERT_TRUE(field_->hasSelectedText());
  EXPECT_FALSE(QGuiApplication::clipboard()->text(QClipboard::Selection).contains(QStringLiteral("abandon")));
  QTest::mousePress(field_, Qt::LeftButton, Qt::NoModifier, QPoint(2, field_->height() / 2));
  QTest::mouseMove(field_, QPoint(field_->width() - 2, field_->height() / 2));
  QTest::mouseRelease(field_, Qt::LeftButton, Qt::NoModifier, QPoint(field_->width() - 2, field_->height() / 2));
  EXPECT_FALSE(QGuiApplication::clipboard()->text(QClipboard::Selection).contains(QStringLiteral("ab")));
}

TEST_F(SecureWordFieldX11Test, ASelectionMadeElsewhereIsLeftAlone) {
  field_->clearFocus();
  QGuiApplication::clipboard()->setText(QStringLiteral("a browser selection"), QClipboard::Selection);
  EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection), QStringLiteral("a browser selection"));
}

}  // namespace
}  // namespace elvarin::ui
