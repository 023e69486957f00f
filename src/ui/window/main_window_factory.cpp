// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/main_window_factory.h"

#include <cstdlib>

#include "ui/window/detection/meeting_detection_controller.h"
#include "ui/window/main_window.h"

namespace elvarin::ui {

std::unique_ptr<app::DesktopWindow> make_main_window(app::WindowContext& context) {
  MainWindowOptions options;
  // This desktop tells calls only through an X11 display; Wayland alone has none.
  if (kWindowPlatform == WindowPlatform::kLinux)
    options.meeting_scanner = desktop_meeting_scanner(std::getenv("DISPLAY"));
  return std::make_unique<MainWindow>(context, std::move(options));
}

}  // namespace elvarin::ui
