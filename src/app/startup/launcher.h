// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QApplication>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/desktop_window.h"
#include "app/ui/message_boxes.h"
#include "core/config/app_config.h"
#include "security/key_vault.h"
#include "storage/meeting_store.h"

namespace elvarin::app {

// What the launcher builds the application from; null members take the
// defaults noted.
struct LauncherComponents {
  // null: build_vault()
  std::function<std::shared_ptr<security::KeyVault>()> vault;
  // Opens the encrypted meeting store over the vault in the data folder.
  // null: the default store factory.
  std::function<std::shared_ptr<storage::MeetingStore>(security::KeyVault& vault,
                                                       const std::filesystem::path& data_dir)>
      store;
  // The product's main window; null fails the window stage.
  WindowFactory window;
  // Applies the configured theme. null: the native title-bar sync, then
  // ui::apply_theme.
  std::function<void(QApplication& app, const core::AppConfig& config)> theme;
  // null: the toolkit's boxes (standard error under the dialogs test hook).
  std::unique_ptr<MessageBoxes> boxes;
};

// The store start-up opens by default.
std::shared_ptr<storage::MeetingStore> open_default_store(security::KeyVault& vault,
                                                          const std::filesystem::path& data_dir);

// The desktop launcher: the twelve start-up stages inside one failure
// boundary. Returns the event loop's code, 0 or 1 from a secondary launch,
// or 1 after a start-up failure (record, message). After an accepted quit,
// or when worker threads did not stop, the process ends at once instead of
// returning. Main thread only; once per process.
int run(const std::vector<std::string>& arguments, LauncherComponents components = {});

// The entry: the release self-check over `self_check_window` (the main
// window on the check's isolated desktop) for exactly
// "--frozen-runtime-smoke", before any other start-up work; else run()
// with the given main window.
int desktop_main(const std::vector<std::string>& arguments, WindowFactory window, WindowFactory self_check_window);

}  // namespace elvarin::app
