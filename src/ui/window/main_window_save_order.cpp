// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/main_window_save_order.h"

namespace elvarin::ui {

bool ConfigSaveOrder::save(std::uint64_t place, const core::AppConfig& record) {
  std::lock_guard lock(mutex_);
  if (place < written_) return false;
  write_(record);
  written_ = place;
  return true;
}

void ConfigSaveOrder::save_unplaced(const core::AppConfig& record) {
  std::lock_guard lock(mutex_);
  write_(record);
}

}  // namespace elvarin::ui
