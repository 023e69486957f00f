// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The window's cache owner as other threads see it.
#include "ui/window/main_window.h"

namespace elvarin::ui {

// GUI thread only: config_ is read here, never on a worker.
void MainWindow::publish_cache_owner() { cache_owner_view_->publish(config_.cache_owner_id); }

std::optional<std::string> MainWindow::account_of_record() const { return cache_owner_view_->read(); }

std::shared_ptr<api::ElvarinClient> MainWindow::session_client() const {
  std::lock_guard lock(client_slot_->mutex);
  return client_slot_->client;
}

bool MainWindow::published_cleanup_pending() const {
  std::lock_guard lock(config_slot_->mutex);
  return config_slot_->config.cache_cleanup_pending;
}

}  // namespace elvarin::ui
