// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/ui/desktop_window.h"

namespace elvarin::app {

DesktopWindow::~DesktopWindow() = default;

}  // namespace elvarin::app
