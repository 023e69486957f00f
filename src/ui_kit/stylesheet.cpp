// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/stylesheet.h"

#include <fmt/format.h>

#include "ui_kit/theme.h"

namespace elvarin::ui {
namespace {

std::string image_path(const IconFiles& icon_files, std::string_view name) {
  const auto found = icon_files.find(name);
  if (found == icon_files.end()) return {};
  std::string path;
  for (char c : found->second) {
    if (c == '\\') {
      path += '/';
    } else if (c == '"') {
      path += "%22";
    } else if (c != '\n' && c != '\r') {
      path += c;
    }
  }
  return path;
}

class Sheet {
 public:
  Sheet(const Palette& palette, std::string_view platform) : palette_(palette), platform_(platform) {}

  // One rule: selector and declarations.
  void rule(std::string_view selector, std::string_view body) {
    text_ += selector;
    text_ += " { ";
    text_ += body;
    text_ += " }\n";
  }

  std::string c(Token token) const { return std::string(palette_[token]); }

  // A font-family declaration on Windows, nothing elsewhere.
  std::string body_font() const { return family(font_stack(platform_)); }
  std::string title_font() const { return family(title_font_stack(platform_)); }
  std::string mono_font() const { return platform_ == "win32" ? family(mono_stack(platform_)) : std::string(); }

  std::string take() { return std::move(text_); }

 private:
  static std::string family(std::string_view stack) {
    return stack.empty() ? std::string() : fmt::format("font-family: {}; ", stack);
  }

  const Palette& palette_;
  std::string_view platform_;
  std::string text_;
};

}  // namespace

std::string image_rule(const IconFiles& icon_files, std::string_view name, std::string_view fallback) {
  const std::string path = image_path(icon_files, name);
  if (path.empty()) return std::string(fallback);
  return fmt::format("image: url(\"{}\"); width: 16px; height: 16px; border: none;", path);
}

std::string build_qss(std::string_view scheme, std::optional<std::string_view> platform, const IconFiles& icon_files) {
  using T = Token;
  const std::string_view where = platform.value_or(running_platform());
  Sheet s(palette(scheme), where);
  auto c = [&s](Token token) { return s.c(token); };

  // Image rules first: without a file the native arrows stay and the marks are drawn.
  const bool has_down = !image_path(icon_files, "chevron_down").empty();
  const bool has_up = !image_path(icon_files, "chevron_up").empty();
  const std::string check_file = image_path(icon_files, "checkmark");
  const std::string check_mark =
      check_file.empty()
          ? fmt::format("background: {}; border: 6px solid {}; width: 8px; height: 8px;", c(T::onAccent), c(T::accent))
          : fmt::format("image: url(\"{}\");", check_file);
  const std::string close_mark = image_rule(
      icon_files, "dismiss",
      fmt::format("width: 8px; height: 8px; border: 2px solid {}; border-radius: 6px; background: transparent;",
                  c(T::textSecondary)));

  // 1. Base.
  s.rule("QWidget", fmt::format("{}font-size: 14px; color: {};", s.body_font(), c(T::textPrimary)));
  s.rule("QWidget, QLabel", "background: transparent;");
  s.rule("QMainWindow, QDialog, QWizard, QWidget#Page", fmt::format("background: {};", c(T::bg)));

  // 2. Typography.
  s.rule("QLabel[class=\"display\"]", fmt::format("{}font-size: 28px; font-weight: 600;", s.title_font()));
  s.rule("QLabel[class=\"title\"]", fmt::format("{}font-size: 20px; font-weight: 600;", s.title_font()));
  s.rule("QLabel[class=\"subtitle\"]", fmt::format("{}font-size: 16px; font-weight: 600;", s.title_font()));
  s.rule("QLabel[class=\"headline\"]", "font-size: 14px; font-weight: 600;");
  s.rule("QLabel[class=\"caption\"]", fmt::format("font-size: 12px; color: {};", c(T::textSecondary)));
  s.rule("QLabel[class=\"subtext\"]", fmt::format("font-size: 11px; color: {};", c(T::textSecondary)));
  s.rule("QLabel[class=\"section\"]",
         fmt::format("font-size: 12px; font-weight: 600; color: {};", c(T::textSecondary)));
  s.rule("QLabel#DialogTitle", fmt::format("{}font-size: 18px; font-weight: 600;", s.title_font()));
  s.rule("QLabel#TimerLabel", fmt::format("{}font-size: 44px; font-weight: 600; letter-spacing: 2px;", s.mono_font()));
  s.rule("QLabel#EmptyStateGlyph", fmt::format("font-size: 44px; color: {};", c(T::textTertiary)));

  // 3. Push buttons.
  s.rule("QPushButton", fmt::format("background: {}; border: 1px solid {}; border-radius: 6px; min-height: 20px; "
                                    "padding: 5px 12px;",
                                    c(T::surface), c(T::border)));
  s.rule("QPushButton:hover", fmt::format("background: {};", c(T::surfaceHover)));
  s.rule("QPushButton:pressed", fmt::format("background: {};", c(T::surfaceSelected)));

  // 4. Variants.
  s.rule(
      "QPushButton[accent=\"true\"]",
      fmt::format("background: {0}; border-color: {0}; color: {1}; font-weight: 600;", c(T::accent), c(T::onAccent)));
  s.rule("QPushButton[accent=\"true\"]:hover", fmt::format("background: {};", c(T::accentHover)));
  s.rule("QPushButton[accent=\"true\"]:pressed", fmt::format("background: {};", c(T::accentPressed)));
  s.rule("QPushButton[subtle=\"true\"]", "background: transparent; border-color: transparent;");
  s.rule("QPushButton[subtle=\"true\"]:hover", fmt::format("background: {};", c(T::surfaceHover)));
  s.rule("QPushButton[subtle=\"true\"]:pressed", fmt::format("background: {};", c(T::surfaceSelected)));
  s.rule("QPushButton[quiet=\"true\"]",
         fmt::format("background: transparent; border-color: transparent; color: {};", c(T::accent)));
  s.rule("QPushButton[quiet=\"true\"]:hover", fmt::format("background: {};", c(T::surfaceHover)));
  s.rule("QPushButton[quiet=\"true\"]:pressed", fmt::format("background: {};", c(T::surfaceSelected)));
  s.rule("QPushButton[destructive=\"true\"]", "background: transparent; border-color: transparent;");
  s.rule("QPushButton[destructive=\"true\"]:hover", fmt::format("background: {};", c(T::recordingSoft)));
  s.rule("QPushButton[destructive=\"true\"]:pressed", fmt::format("background: {};", c(T::recordingSoft)));
  s.rule("QPushButton[danger=\"true\"]",
         fmt::format("background: {0}; border-color: {0}; color: {1}; font-weight: 600;", c(T::recording),
                     c(T::onAccent)));
  s.rule("QPushButton[danger=\"true\"]:hover", fmt::format("border-color: {};", c(T::textPrimary)));
  s.rule("QPushButton[danger=\"true\"]:pressed", fmt::format("border-color: {};", c(T::onAccent)));
  s.rule("QPushButton[speakerName=\"true\"]",
         "background: transparent; border-color: transparent; padding: 0px 3px; font-weight: 600; text-align: left;");
  s.rule("QPushButton[speakerName=\"true\"]:hover",
         fmt::format("color: {}; text-decoration: underline;", c(T::accent)));
  s.rule("QPushButton[nav=\"true\"]",
         "background: transparent; border-color: transparent; text-align: left; min-height: 20px; padding: 7px 14px;");
  s.rule("QPushButton[nav=\"true\"]:hover", fmt::format("background: {};", c(T::surfaceHover)));
  s.rule("QPushButton[nav=\"true\"]:checked",
         fmt::format("background: {}; border-left: 3px solid {}; padding-left: 12px; font-weight: 600;",
                     c(T::surfaceSelected), c(T::accent)));
  s.rule("QPushButton[segment=\"true\"]", "background: transparent; border-radius: 0px; padding: 5px 18px;");
  s.rule("QPushButton[segment=\"true\"]:checked", fmt::format("background: {};", c(T::surfaceSelected)));
  s.rule("QPushButton[segmentPos=\"first\"]", "border-top-left-radius: 6px; border-bottom-left-radius: 6px;");
  s.rule("QPushButton[segmentPos=\"last\"]", "border-top-right-radius: 6px; border-bottom-right-radius: 6px;");
  s.rule("QPushButton[tab=\"true\"]",
         fmt::format("background: transparent; border: none; border-bottom: 2px solid transparent; border-radius: 0px; "
                     "padding: 8px 12px; color: {};",
                     c(T::textSecondary)));
  s.rule("QPushButton[tab=\"true\"]:checked",
         fmt::format("color: {}; font-weight: 600; border-bottom-color: {};", c(T::textPrimary), c(T::accent)));
  s.rule("QPushButton[iconOnly=\"true\"]",
         "min-width: 30px; max-width: 30px; min-height: 30px; max-height: 30px; padding: 0px;");
  s.rule("QPushButton[iconOnly=\"true\"][nav=\"true\"]",
         "min-width: 28px; max-width: 28px; min-height: 30px; max-height: 30px; padding: 0px;");

  // 5. Focus rings keep border plus padding constant on every side.
  s.rule("QPushButton:focus", fmt::format("border: 2px solid {}; padding: 4px 11px;", c(T::accent)));
  s.rule("QPushButton[nav=\"true\"]:focus", fmt::format("border: 2px solid {}; padding: 6px 13px;", c(T::accent)));
  s.rule("QPushButton[nav=\"true\"]:checked:focus",
         fmt::format("border-left: 3px solid {}; padding-left: 12px;", c(T::accent)));
  s.rule("QPushButton[segment=\"true\"]:focus", "padding: 4px 17px;");
  s.rule("QPushButton[tab=\"true\"]:focus",
         fmt::format("border: 2px solid {}; padding: 6px 10px 8px 10px;", c(T::accent)));
  s.rule("QPushButton[speakerName=\"true\"]:focus", "min-height: 18px; padding: 0px 2px;");
  s.rule("QPushButton[iconOnly=\"true\"]:focus",
         "min-width: 28px; max-width: 28px; min-height: 28px; max-height: 28px; padding: 0px;");
  s.rule("QPushButton[iconOnly=\"true\"][nav=\"true\"]:checked",
         "min-width: 28px; max-width: 28px; min-height: 30px; max-height: 30px; padding: 0px;");
  s.rule("QPushButton[iconOnly=\"true\"][nav=\"true\"]:checked:focus",
         "min-width: 27px; max-width: 27px; min-height: 28px; max-height: 28px; padding: 0px;");

  // 6. Disabled buttons look alike in every variant.
  s.rule(
      "QPushButton:disabled, QPushButton[accent=\"true\"]:disabled, QPushButton[danger=\"true\"]:disabled, "
      "QPushButton[subtle=\"true\"]:disabled, QPushButton[quiet=\"true\"]:disabled, "
      "QPushButton[destructive=\"true\"]:disabled, QPushButton[nav=\"true\"]:disabled, "
      "QPushButton[tab=\"true\"]:disabled, QPushButton[speakerName=\"true\"]:disabled",
      fmt::format("color: {}; background: {}; border-color: {};", c(T::textTertiary), c(T::surfaceAlt), c(T::border)));

  // 7. Text inputs. Qt 6.4's stylesheets have no placeholder colour:
  // apply_theme sets the palette's placeholder role instead.
  s.rule("QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QDoubleSpinBox, QComboBox",
         fmt::format("background: {}; border: 1px solid {}; border-radius: 6px; min-height: 18px; padding: 6px 10px; "
                     "selection-background-color: {}; selection-color: {};",
                     c(T::surface), c(T::border), c(T::accent), c(T::onAccent)));
  s.rule(
      "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus, "
      "QComboBox:focus",
      fmt::format("border: 1px solid {0}; border-bottom: 2px solid {0}; padding-bottom: 5px;", c(T::accent)));
  s.rule("QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled, QComboBox:disabled",
         fmt::format("color: {}; background: {};", c(T::textTertiary), c(T::surfaceAlt)));

  // 8. The editable meeting title.
  s.rule("QLineEdit#InlineTitle",
         fmt::format("{}font-size: 20px; font-weight: 600; background: transparent; border-color: transparent;",
                     s.title_font()));
  s.rule("QLineEdit#InlineTitle:hover", fmt::format("background: {};", c(T::surfaceHover)));
  s.rule("QLineEdit#InlineTitle:focus", fmt::format("background: {}; border-color: {};", c(T::surface), c(T::accent)));

  // 9. Combo boxes.
  s.rule("QComboBox", "padding-right: 32px;");
  if (has_down) {
    s.rule("QComboBox::drop-down",
           "subcontrol-origin: padding; subcontrol-position: top right; border: none; width: 28px;");
    s.rule("QComboBox::down-arrow, QSpinBox::down-arrow, QDoubleSpinBox::down-arrow",
           image_rule(icon_files, "chevron_down", ""));
  }
  if (has_up) s.rule("QSpinBox::up-arrow, QDoubleSpinBox::up-arrow", image_rule(icon_files, "chevron_up", ""));
  s.rule("QComboBox QAbstractItemView",
         fmt::format("background: {}; border: 1px solid {}; border-radius: 6px; selection-background-color: {}; "
                     "selection-color: {}; outline: none;",
                     c(T::surface), c(T::border), c(T::surfaceSelected), c(T::textPrimary)));
  s.rule("QComboBox QAbstractItemView::item", "padding: 6px 10px;");

  // 10. Check boxes and radio buttons.
  s.rule("QCheckBox, QRadioButton", "spacing: 8px; background: transparent;");
  s.rule("QCheckBox::indicator, QRadioButton::indicator",
         fmt::format("width: 18px; height: 18px; border: 1px solid {}; background: {};", c(T::border), c(T::surface)));
  s.rule("QCheckBox::indicator", "border-radius: 4px;");
  s.rule("QRadioButton::indicator", "border-radius: 10px;");
  s.rule("QCheckBox::indicator:checked, QRadioButton::indicator:checked",
         fmt::format("background: {0}; border-color: {0}; {1}", c(T::accent), check_mark));
  s.rule("QCheckBox::indicator:indeterminate",
         fmt::format("background: {}; border-style: solid; border-color: {}; border-width: 8px 4px; width: 12px; "
                     "height: 4px;",
                     c(T::onAccent), c(T::accent)));
  s.rule("QCheckBox::indicator:focus, QRadioButton::indicator:focus",
         fmt::format("border: 2px solid {};", c(T::accent)));
  s.rule("QCheckBox:disabled, QRadioButton:disabled", fmt::format("color: {};", c(T::textTertiary)));
  s.rule("QCheckBox::indicator:disabled, QRadioButton::indicator:disabled",
         fmt::format("background: {};", c(T::surfaceAlt)));
  s.rule("QCheckBox::indicator:checked:disabled",
         fmt::format("{1} background: {0}; border-color: {0};", c(T::textTertiary), check_mark));

  // 11. Item views.
  s.rule("QListWidget, QListView, QTreeView, QTableView",
         fmt::format("background: {}; border: 1px solid {}; border-radius: 8px; padding: 0px; outline: none;",
                     c(T::surface), c(T::border)));
  s.rule("QListWidget::item, QListView::item", "border: none; padding: 0px; margin: 0px;");
  s.rule("QListWidget::item:hover, QListView::item:hover", fmt::format("background: {};", c(T::surfaceHover)));
  s.rule("QListWidget::item:selected, QListView::item:selected",
         fmt::format("background: {}; color: {};", c(T::surfaceSelected), c(T::textPrimary)));
  s.rule("QListWidget:focus, QListView:focus", fmt::format("border: 2px solid {};", c(T::accent)));

  // 12. Group boxes.
  s.rule("QGroupBox", fmt::format("background: {}; border: 1px solid {}; border-radius: 8px; padding: 32px 16px 16px "
                                  "16px; margin-top: 0px; font-size: 12px; font-weight: 600; color: {};",
                                  c(T::surface), c(T::border), c(T::textSecondary)));
  s.rule("QGroupBox::title", "subcontrol-origin: margin; subcontrol-position: top left; left: 16px; top: 8px;");

  // 13. Frames.
  s.rule("QFrame[card=\"true\"], QFrame#HistoryRecoverySection",
         fmt::format("background: {}; border: 1px solid {}; border-radius: 8px;", c(T::surface), c(T::border)));
  s.rule("QFrame#MeetingRow",
         fmt::format("background: transparent; border: none; border-bottom: 1px solid {};", c(T::divider)));
  s.rule("QFrame#MeetingRow:hover", fmt::format("background: {};", c(T::surfaceHover)));
  s.rule("QFrame#MeetingRow:focus",
         fmt::format("background: {}; border-bottom: 2px solid {};", c(T::surfaceHover), c(T::accent)));
  s.rule("QFrame#MeetingRow[selected=\"true\"]",
         fmt::format("background: {}; border-left: 3px solid {};", c(T::surfaceSelected), c(T::accent)));
  s.rule("QFrame#MeetingRow QLabel[class=\"body\"]", fmt::format("color: {};", c(T::textSecondary)));
  s.rule("QFrame[chip=\"true\"]", "border: 1px solid transparent; border-radius: 13px;");
  s.rule("QFrame#Sidebar",
         fmt::format("background: {}; border: none; border-right: 1px solid {};", c(T::sidebarBg), c(T::divider)));
  s.rule("QFrame#Divider",
         fmt::format("background: {}; border: none; min-height: 1px; max-height: 1px;", c(T::divider)));
  s.rule("QFrame#ProcessingBadge", fmt::format("background: {};", c(T::accentSoft)));
  s.rule("QFrame#ProcessingBadge QLabel", fmt::format("color: {};", c(T::textPrimary)));

  // 14. Status colours.
  s.rule("QFrame#StatusPill[kind=\"ready\"]", fmt::format("background: {};", c(T::successSoft)));
  s.rule("QFrame#StatusPill[kind=\"ready\"] QLabel", fmt::format("color: {};", c(T::successText)));
  s.rule("QFrame#StatusPill[kind=\"processing\"]", fmt::format("background: {};", c(T::warningSoft)));
  s.rule("QFrame#StatusPill[kind=\"processing\"] QLabel", fmt::format("color: {};", c(T::warningText)));
  s.rule("QFrame#StatusPill[kind=\"none\"]", fmt::format("background: {};", c(T::surfaceAlt)));
  s.rule("QFrame#StatusPill[kind=\"none\"] QLabel", fmt::format("color: {};", c(T::textSecondary)));
  s.rule("QLabel[stepState=\"pending\"], QLabel[stepState=\"failed\"]", fmt::format("color: {};", c(T::textSecondary)));
  s.rule("QLabel[stepState=\"done\"]", fmt::format("color: {};", c(T::textPrimary)));
  s.rule("QLabel[stepState=\"active\"]", fmt::format("color: {}; font-weight: 600;", c(T::textPrimary)));
  s.rule("QFrame#RecChip", fmt::format("background: {}; border-radius: 12px;", c(T::surfaceAlt)));
  s.rule("QFrame#RecChip[active=\"true\"]", fmt::format("background: {};", c(T::recordingSoft)));
  s.rule("QFrame#RecChip[active=\"true\"] QLabel", fmt::format("color: {};", c(T::textPrimary)));

  // 15. Tab widgets.
  s.rule("QTabWidget::pane", fmt::format("border: 1px solid {}; border-radius: 8px; background: {}; top: -1px;",
                                         c(T::border), c(T::surface)));
  s.rule("QTabBar::tab", fmt::format("background: transparent; color: {}; border: 1px solid transparent; "
                                     "border-top-left-radius: 8px; border-top-right-radius: 8px; padding: 7px 18px; "
                                     "margin-right: 2px;",
                                     c(T::textSecondary)));
  s.rule("QTabBar::tab:selected",
         fmt::format("background: {0}; color: {1}; border: 1px solid {2}; border-bottom-color: {0}; font-weight: 600;",
                     c(T::surface), c(T::textPrimary), c(T::border)));
  s.rule("QTabBar::tab:hover:!selected", fmt::format("background: {};", c(T::surfaceAlt)));
  s.rule("QTabBar::tab:focus", fmt::format("border: 2px solid {};", c(T::accent)));
  s.rule("QTabBar::close-button, QDockWidget::close-button", close_mark);

  // 16. Progress bars.
  s.rule("QProgressBar", fmt::format("background: {}; border: none; border-radius: 2px; min-height: 4px; "
                                     "max-height: 4px; color: transparent;",
                                     c(T::surfaceAlt)));
  s.rule("QProgressBar::chunk", fmt::format("background: {}; border-radius: 2px;", c(T::accent)));

  // 17. Splitters, scroll areas and scroll bars.
  s.rule("QSplitter::handle", "background: transparent;");
  s.rule("QScrollArea", "border: none; background: transparent;");
  s.rule("QScrollBar:vertical", "background: transparent; width: 8px; margin: 0px;");
  s.rule("QScrollBar:horizontal", "background: transparent; height: 8px; margin: 0px;");
  s.rule("QScrollBar::handle:vertical",
         fmt::format("background: {}; border-radius: 4px; min-height: 32px;", c(T::border)));
  s.rule("QScrollBar::handle:horizontal",
         fmt::format("background: {}; border-radius: 4px; min-width: 32px;", c(T::border)));
  s.rule("QScrollBar::handle:hover", fmt::format("background: {};", c(T::textTertiary)));
  s.rule("QScrollBar::add-line, QScrollBar::sub-line", "width: 0px; height: 0px;");
  s.rule("QScrollBar::add-page, QScrollBar::sub-page", "background: transparent;");

  // 18. Text browsers.
  s.rule("QTextBrowser", fmt::format("background: {}; border: 1px solid {}; border-radius: 8px; padding: 12px;",
                                     c(T::surface), c(T::border)));

  // 19. Menus.
  s.rule("QMenu", fmt::format("background: {}; border: 1px solid {}; border-radius: 8px; padding: 6px;", c(T::surface),
                              c(T::border)));
  s.rule("QMenu::item", "border-radius: 4px; padding: 6px 28px 6px 12px;");
  s.rule("QMenu::item:selected", fmt::format("background: {};", c(T::surfaceHover)));
  s.rule("QMenu::item:disabled", fmt::format("color: {};", c(T::textTertiary)));
  s.rule("QMenu::icon", "width: 20px; height: 20px; padding-left: 4px;");
  s.rule("QMenu::separator", fmt::format("height: 1px; background: {}; margin: 4px 6px;", c(T::divider)));

  // 20. Tool tips and message boxes.
  s.rule("QToolTip", fmt::format("background: {}; color: {}; border: 1px solid {}; border-radius: 6px; padding: 4px "
                                 "8px;",
                                 c(T::surface), c(T::textPrimary), c(T::border)));
  s.rule("QMessageBox", fmt::format("background: {};", c(T::surface)));
  s.rule("QMessageBox QLabel", "font-size: 14px;");

  // 21. Recovery screens.
  s.rule("QFrame[recoveryCard=\"true\"]",
         fmt::format("background: {}; border: 1px solid {}; border-radius: 8px; padding: 16px;", c(T::surface),
                     c(T::border)));
  s.rule("QLabel[recoveryHeadline=\"true\"]",
         fmt::format("font-size: 15px; font-weight: 600; color: {};", c(T::textPrimary)));
  s.rule("QLabel[recoveryBody=\"true\"]", fmt::format("color: {};", c(T::textPrimary)));
  s.rule("QLabel[recoveryTone=\"success\"]", fmt::format("color: {};", c(T::successText)));
  s.rule("QLabel[recoveryTone=\"warning\"]", fmt::format("color: {};", c(T::warningText)));
  s.rule("QLabel[recoveryTone=\"question\"], QLabel[recoveryTone=\"neutral\"]",
         fmt::format("color: {};", c(T::textPrimary)));
  s.rule("QPushButton[recoveryPaste=\"true\"]",
         fmt::format("background: {0}; color: {1}; border: 1px solid {0}; border-radius: 8px; padding: 6px 12px; "
                     "min-height: 36px;",
                     c(T::accent), c(T::onAccent)));
  s.rule("QPushButton[recoveryPaste=\"true\"]:hover", fmt::format("background: {};", c(T::accentHover)));
  s.rule("QPushButton[recoveryPaste=\"true\"]:pressed", fmt::format("background: {};", c(T::accentPressed)));
  s.rule("QPushButton[recoveryPaste=\"true\"]:focus", fmt::format("border: 1px solid {};", c(T::textPrimary)));
  s.rule(
      "QPushButton[recoveryPaste=\"true\"]:disabled",
      fmt::format("background: {}; color: {}; border-color: {};", c(T::surfaceAlt), c(T::textSecondary), c(T::border)));

  // 22. High contrast, last: the system's own colours inside a watched root.
  const std::string_view hc = "QWidget[highContrast=\"true\"]";
  s.rule(fmt::format("QWidget[highContrast=\"true\"][recoveryRoot=\"true\"], "
                     "QWidget#Page[highContrast=\"true\"][recoveryRoot=\"true\"], {0} QWidget[recoveryPrivacyCover="
                     "\"true\"], {0} QWidget#Page[recoveryPrivacyCover=\"true\"]",
                     hc),
         "background: palette(window);");
  s.rule(fmt::format("{} QFrame[recoveryCard=\"true\"]", hc),
         "background: palette(window); border: 2px solid palette(window-text);");
  s.rule(fmt::format("{} QLabel", hc), "color: palette(window-text);");
  s.rule(fmt::format("{} QPushButton", hc),
         "background: palette(button); color: palette(button-text); border: 2px solid palette(window-text);");
  s.rule(fmt::format("{0} QPushButton:focus, {0} QPushButton:hover, {0} QPushButton:pressed", hc),
         "background: palette(button); color: palette(button-text); border: 2px solid palette(highlight);");
  s.rule(fmt::format("{} QPushButton:disabled", hc),
         "background: palette(button); color: palette(window-text); border: 2px dashed palette(window-text);");
  s.rule(fmt::format("{} QLineEdit", hc),
         "background: palette(base); color: palette(text); border: 2px solid palette(window-text); "
         "selection-background-color: palette(highlight); "
         "selection-color: palette(highlighted-text);");
  s.rule(fmt::format("{} QLineEdit:focus", hc), "border: 2px solid palette(highlight);");
  s.rule(fmt::format("{} QLineEdit:disabled", hc),
         "background: palette(button); color: palette(window-text); border: 2px dashed palette(window-text);");
  return s.take();
}

}  // namespace elvarin::ui
