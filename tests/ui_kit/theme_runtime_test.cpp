// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/theme_runtime.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include "ui_kit/contrast_watch.h"
#include "ui_kit/icons.h"
#include "ui_test_app.h"

namespace elvarin::ui {
namespace {

class CountingWindow : public QWidget, public ThemeAware {
 public:
  using QWidget::QWidget;
  void refresh_theme() override { ++refreshes; }
  int refreshes = 0;
};

class CountingDialog : public QDialog, public ThemeAware {
 public:
  using QDialog::QDialog;
  void refresh_theme() override { ++refreshes; }
  int refreshes = 0;
};

class ApplyThemeTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_ = &install_fake_appearance(); }
  void TearDown() override { apply_theme(ui_app(), config_with_theme("light")); }

  FakeAppearance* fake_;
};

TEST_F(ApplyThemeTest, SetsTheSchemeAndTheStylesheet) {
  EXPECT_EQ(apply_theme(ui_app(), config_with_theme("dark")), "dark");
  EXPECT_EQ(ui_app().property("elvarinScheme").toString(), QStringLiteral("dark"));
  EXPECT_EQ(current_scheme(), "dark");
  EXPECT_EQ(&current_palette(), &palette("dark"));
  EXPECT_TRUE(ui_app().styleSheet().contains(QStringLiteral("#0E141B")));
  // A theme value that is not one of ours follows the desktop.
  fake_->scheme = ColorSchemePreference::kNone;
  EXPECT_EQ(apply_theme(ui_app(), config_with_theme("midnight")), "light");
}

TEST_F(ApplyThemeTest, AnUnsetSchemeReadsAsLight) {
  apply_theme(ui_app(), config_with_theme("dark"));
  ui_app().setProperty("elvarinScheme", QVariant());
  EXPECT_EQ(current_scheme(), "light");
  EXPECT_EQ(&current_palette(), &palette("light"));
}

TEST_F(ApplyThemeTest, RefreshesEveryWindowAndDialogOnce) {
  CountingWindow window;
  auto* dialog = new CountingDialog(&window);
  window.show();
  dialog->show();
  apply_theme(ui_app(), config_with_theme("light"));
  EXPECT_EQ(window.refreshes, 1);
  EXPECT_EQ(dialog->refreshes, 1);
}

TEST_F(ApplyThemeTest, OneDesktopListenerFollowsOnlyTheSystemTheme) {
  CountingWindow window;
  window.show();
  for (int i = 0; i < 3; ++i) apply_theme(ui_app(), config_with_theme("system"));
  window.refreshes = 0;

  fake_->switch_scheme(ColorSchemePreference::kDark);
  EXPECT_EQ(current_scheme(), "dark");
  EXPECT_EQ(window.refreshes, 1);

  apply_theme(ui_app(), config_with_theme("light"));
  window.refreshes = 0;
  fake_->switch_scheme(ColorSchemePreference::kLight);
  fake_->switch_scheme(ColorSchemePreference::kDark);
  EXPECT_EQ(current_scheme(), "light");
  EXPECT_EQ(window.refreshes, 0);

  apply_theme(ui_app(), config_with_theme("system"));
  window.refreshes = 0;
  fake_->switch_scheme(ColorSchemePreference::kLight);
  EXPECT_EQ(current_scheme(), "light");
  EXPECT_EQ(window.refreshes, 1);
}

TEST_F(ApplyThemeTest, CriticalMessageBoxShowsTheTintedErrorIcon) {
  install_native_titlebar_sync(ui_app());
  install_native_titlebar_sync(ui_app());
  EXPECT_TRUE(native_titlebar_sync_installed(ui_app()));
  apply_theme(ui_app(), config_with_theme("dark"));
  for (const auto& [kind, expected] : {std::pair{QMessageBox::Critical, std::optional<Token>(Token::recording)},
                                       std::pair{QMessageBox::Warning, std::optional<Token>(Token::warning)},
                                       std::pair{QMessageBox::NoIcon, std::optional<Token>()}}) {
    QMessageBox box(kind, QStringLiteral("Title"), QStringLiteral("Text"), QMessageBox::Ok);
    box.show();
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"));
    ASSERT_NE(label, nullptr);
    const QPixmap shown = label->pixmap();
    if (!expected) {
      EXPECT_TRUE(shown.isNull());
      continue;
    }
    EXPECT_EQ(shown.deviceIndependentSize(), QSizeF(40, 40));
    const QPixmap tinted = pixmap(kind == QMessageBox::Critical ? "error_circle" : "warning",
                                  palette("dark")[*expected], 40, false, box.devicePixelRatioF());
    EXPECT_EQ(shown.toImage(), tinted.toImage());
    box.hide();
  }
}

class ContrastWatchTest : public ApplyThemeTest {};

TEST_F(ContrastWatchTest, FollowsTheDesktopUntilDisposed) {
  QWidget root;
  root.setProperty("recoveryRoot", true);
  auto* cover = new QWidget(&root);
  cover->setProperty("recoveryPrivacyCover", QStringLiteral("true"));
  fake_->contrast = true;
  ContrastWatch* watch = watch_contrast(&root);
  EXPECT_TRUE(root.property("highContrast").toBool());
  EXPECT_TRUE(root.testAttribute(Qt::WA_StyledBackground));
  EXPECT_TRUE(cover->testAttribute(Qt::WA_StyledBackground));

  fake_->switch_contrast(false);
  EXPECT_FALSE(root.property("highContrast").toBool());

  watch->dispose();
  watch->dispose();
  fake_->switch_contrast(true);
  EXPECT_FALSE(root.property("highContrast").toBool());
}

TEST_F(ContrastWatchTest, PaletteEventsRefreshWhenTheStateChangedSilently) {
  QWidget root;
  watch_contrast(&root);
  EXPECT_FALSE(root.property("highContrast").toBool());
  fake_->contrast = true;  // no signal: only the event tells
  QPalette changed = QApplication::palette();
  changed.setColor(QPalette::Window, Qt::darkMagenta);
  QApplication::setPalette(changed);
  QEvent event(QEvent::ApplicationPaletteChange);
  QApplication::sendEvent(&root, &event);
  EXPECT_TRUE(root.property("highContrast").toBool());
  QApplication::setPalette(QPalette());
}

TEST_F(ContrastWatchTest, DiesWithItsRoot) {
  auto* root = new QWidget();
  QPointer<ContrastWatch> watch = watch_contrast(root);
  delete root;
  EXPECT_TRUE(watch.isNull());
  fake_->switch_contrast(true);  // must touch nothing freed
}

}  // namespace
}  // namespace elvarin::ui
