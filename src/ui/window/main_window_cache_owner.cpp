// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The window's cache owner as other threads see it.
#include "ui/window/main_window.h"

namespace elvarin::ui {

// GUI thread only: config_ is read here, never on a worker.
void MainWindow::publish_cache_owner() { cache_owner_view_->publish(config_.cache_owner_id); }

}  // namespace elvarin::ui
