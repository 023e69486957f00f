// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>

#include "app/ui/desktop_window.h"

namespace elvarin::ui {

// The product's main window over what start-up built.
std::unique_ptr<app::DesktopWindow> make_main_window(app::WindowContext& context);

}  // namespace elvarin::ui
