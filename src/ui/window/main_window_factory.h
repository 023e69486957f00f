// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>

#include "app/ui/desktop_window.h"

namespace elvarin::ui {

// The product's main window over what start-up built.
std::unique_ptr<app::DesktopWindow> make_main_window(app::WindowContext& context);

// The same window for the release self-check's isolated desktop: no
// meeting detection (no other application's windows are looked at), a
// capturer that opens no device, and an accepted quit without its
// watchdog, so the check can never end with a passing status mid-way.
std::unique_ptr<app::DesktopWindow> make_self_check_window(app::WindowContext& context);

}  // namespace elvarin::ui
