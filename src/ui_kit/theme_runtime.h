// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>

#include "ui_kit/applied_scheme.h"
#include "ui_kit/theme.h"

class QApplication;
class QObject;
class QWidget;

namespace elvarin::core {
struct AppConfig;
}

namespace elvarin::ui {

// Views with colours the stylesheet cannot reach (rich text, cached icons)
// implement this; apply_theme calls it once per theme change.
class ThemeAware {
 public:
  virtual ~ThemeAware() = default;
  virtual void refresh_theme() = 0;
};

// Everything below runs on the GUI thread.

// "dark" when the desktop prefers dark, "light" otherwise and on any failure.
std::string detect_system_scheme() noexcept;

// Applies the effective scheme to the whole application live and returns
// it: remembers the configuration, sets the application property
// "elvarinScheme", installs the stylesheet, re-themes every window, and for
// theme "system" connects one listener that follows the desktop.
std::string apply_theme(QApplication& app, const core::AppConfig& config);

// The native title bar follows the scheme only on Windows; elsewhere these
// do nothing.
void sync_native_titlebar(QWidget* widget, std::string_view scheme) noexcept;
// Installs the one application-wide window polish filter (message-box icons,
// title bars); later calls do nothing.
void install_native_titlebar_sync(QApplication& app) noexcept;
// Whether the filter is installed.
bool native_titlebar_sync_installed(const QApplication& app) noexcept;

// The desktop's high-contrast preference; false on any failure.
bool high_contrast_active() noexcept;
// Sets "highContrast" on the root and re-polishes it and its descendants.
void apply_high_contrast(QWidget* root, bool active);

// Unpolish, polish, update geometry and repaint: after a dynamic property
// the stylesheet matches has changed.
void repolish(QWidget* widget);

}  // namespace elvarin::ui
