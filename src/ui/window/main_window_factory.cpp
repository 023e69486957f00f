// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/main_window_factory.h"

#include "ui/window/main_window.h"

namespace elvarin::ui {

std::unique_ptr<app::DesktopWindow> make_main_window(app::WindowContext& context) {
  return std::make_unique<MainWindow>(context);
}

}  // namespace elvarin::ui
