// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/stylesheet.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <regex>

#include "ui_test_app.h"

namespace elvarin::ui {
namespace {

const IconFiles kAllIcons = {{"chevron_down", "/c/down.png"},
                             {"chevron_up", "/c/up.png"},
                             {"checkmark", "/c/check.png"},
                             {"dismiss", "/c/x.png"}};

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(StylesheetTest, SameInputsGiveTheSameText) {
  EXPECT_EQ(build_qss("dark", "linux", kAllIcons), build_qss("dark", "linux", kAllIcons));
  EXPECT_EQ(build_qss("sepia", "linux"), build_qss("light", "linux"));
  EXPECT_NE(build_qss("dark", "linux"), build_qss("light", "linux"));
}

TEST(StylesheetTest, SchemesDifferOnlyInColourValues) {
  const std::regex colour("#[0-9A-Fa-f]{6}");
  for (const IconFiles& icons : {IconFiles{}, kAllIcons}) {
    EXPECT_EQ(std::regex_replace(build_qss("light", "win32", icons), colour, "#"),
              std::regex_replace(build_qss("dark", "win32", icons), colour, "#"));
  }
}

TEST(StylesheetTest, FontFamiliesOnlyOnWindows) {
  EXPECT_FALSE(has(build_qss("light", "darwin"), "font-family"));
  EXPECT_FALSE(has(build_qss("light", "linux"), "font-family"));
  const std::string windows = build_qss("light", "win32");
  EXPECT_TRUE(has(windows, R"(QWidget { font-family: "Segoe UI Variable Text", "Segoe UI"; font-size: 14px;)"));
  EXPECT_TRUE(has(windows, R"(font-family: "Segoe UI Variable Display", "Segoe UI";)"));
  EXPECT_TRUE(has(windows, R"(QLabel#TimerLabel { font-family: "Cascadia Mono", "Consolas";)"));
}

TEST(StylesheetTest, WithoutIconFilesMarksAreDrawnAndArrowsStayNative) {
  const std::string text = build_qss("light", "linux");
  EXPECT_FALSE(has(text, "::down-arrow"));
  EXPECT_FALSE(has(text, "::up-arrow"));
  EXPECT_FALSE(has(text, "::drop-down"));
  EXPECT_FALSE(has(text, "url("));
  EXPECT_TRUE(has(text,
                  "QCheckBox::indicator:checked, QRadioButton::indicator:checked { background: #2563EB; "
                  "border-color: #2563EB; background: #FFFFFF; border: 6px solid #2563EB; width: 8px; "
                  "height: 8px; }"));
  EXPECT_TRUE(has(text,
                  "QTabBar::close-button, QDockWidget::close-button { width: 8px; height: 8px; border: 2px "
                  "solid #5A6673; border-radius: 6px; background: transparent; }"));
}

TEST(StylesheetTest, OnlyTheIconsPresentGetImageRules) {
  const std::string text = build_qss("light", "linux", {{"chevron_down", "/c/down.png"}, {"chevron_up", ""}});
  EXPECT_TRUE(has(text,
                  "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: top right; border: "
                  "none; width: 28px; }"));
  EXPECT_TRUE(has(text,
                  "QComboBox::down-arrow, QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { image: "
                  "url(\"/c/down.png\"); width: 16px; height: 16px; border: none; }"));
  EXPECT_FALSE(has(text, "::up-arrow"));

  const std::string full = build_qss("light", "linux", kAllIcons);
  // The check mark keeps the indicator's size and border.
  EXPECT_TRUE(has(full, "border-color: #2563EB; image: url(\"/c/check.png\"); }"));
  EXPECT_TRUE(has(full, "QDockWidget::close-button { image: url(\"/c/x.png\"); width: 16px;"));
}

TEST(StylesheetTest, ImagePathsAreWrittenSafely) {
  EXPECT_EQ(image_rule({{"dismiss", "C:\\cache\\a\"b\nc\r.png"}}, "dismiss", "none"),
            "image: url(\"C:/cache/a%22bc.png\"); width: 16px; height: 16px; border: none;");
  EXPECT_EQ(image_rule({}, "dismiss", "fallback"), "fallback");
}

TEST(StylesheetTest, HighContrastRulesComeLastAndAreScoped) {
  const std::string text = build_qss("light", "linux");
  const std::size_t first = text.find("palette(");
  ASSERT_NE(first, std::string::npos);
  const std::string tail = text.substr(text.rfind('\n', first) + 1);
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = tail.find('\n', at)) != std::string::npos; ++at) ++lines;
  std::size_t scoped = 0;
  for (std::size_t at = 0; (at = tail.find("[highContrast=\"true\"]", at)) != std::string::npos; ++at) ++scoped;
  EXPECT_EQ(lines, 9u);
  EXPECT_GE(scoped, lines);
}

// Geometry under the real stylesheet: focus never moves or resizes content.
class StylesheetGeometryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.setStyleSheet(QString::fromStdString(build_qss("light", "linux")));
    window_.resize(400, 300);
    window_.show();
  }

  QSize size_with_focus(QWidget& widget, bool focused) {
    if (focused) {
      widget.setFocus(Qt::OtherFocusReason);
    } else {
      widget.clearFocus();
    }
    widget.style()->unpolish(&widget);
    widget.style()->polish(&widget);
    return widget.sizeHint();
  }

  // The application must exist before the window is built, also when this
  // test runs alone in its process.
  bool app_ready_ = (ui_app(), true);
  QWidget window_;
};

TEST_F(StylesheetGeometryTest, FocusedButtonsKeepTheirSize) {
  window_.activateWindow();
  QApplication::setActiveWindow(&window_);
  for (const char* variant : {"", "nav", "tab", "segment", "iconOnly"}) {
    QPushButton button(QStringLiteral("Label"), &window_);
    if (*variant != '\0') button.setProperty(variant, true);
    button.show();
    const QSize plain = size_with_focus(button, false);
    const QSize focused = size_with_focus(button, true);
    EXPECT_TRUE(button.hasFocus()) << variant;
    EXPECT_EQ(plain, focused) << variant;
  }
}

TEST_F(StylesheetGeometryTest, AnIconOnlyButtonIs32Square) {
  QPushButton button(&window_);
  button.setProperty("iconOnly", true);
  button.show();
  EXPECT_EQ(size_with_focus(button, false), QSize(32, 32));
  window_.activateWindow();
  QApplication::setActiveWindow(&window_);
  EXPECT_EQ(size_with_focus(button, true), QSize(32, 32));
}

}  // namespace
}  // namespace elvarin::ui
