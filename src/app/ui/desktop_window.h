// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QIcon>
#include <QPointer>
#include <QThread>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/config/app_config.h"
#include "core/config/policy.h"
#include "security/key_vault.h"
#include "storage/meeting_store.h"

class QWidget;

namespace elvarin::custody {
class CustodyStartupLifecycle;
class CustodyStore;
}  // namespace elvarin::custody

namespace elvarin::app {

class AcceptedQuitCoordinator;
class MessageBoxes;

// What start-up needs of the main window. Thread: GUI thread.
class DesktopWindow {
 public:
  virtual ~DesktopWindow();
  virtual QWidget* widget() = 0;
  virtual void show_main_window() = 0;
  virtual bool has_background_tray() const = 0;
  // Native Quit; false when the quit was refused.
  virtual bool request_quit() = 0;
  // OS logoff or shutdown.
  virtual void request_session_end() = 0;
  virtual void cancel_browser_auth() = 0;
  virtual void about_to_quit() = 0;
  virtual void handle_cache_reset() = 0;
  // Absent until a quit was accepted.
  virtual std::shared_ptr<AcceptedQuitCoordinator> quit_coordinator() const = 0;
  // Every worker thread object the window owns.
  virtual std::vector<QPointer<QThread>> owned_worker_threads() const = 0;
};

// The launch's reconciled custody store for an account, or null while its
// reconciliation has not completed. Any thread.
using ReconciledCustodyStore = std::function<std::shared_ptr<custody::CustodyStore>(std::string_view account_id)>;

// What the window is built with. The references outlive the window.
struct WindowContext {
  core::AppConfig& config;
  std::shared_ptr<security::KeyVault> vault;
  std::shared_ptr<storage::MeetingStore> store;  // null until the store is wired
  core::Policy policy;
  MessageBoxes& boxes;
  QIcon icon;
  // At accepted quit, after the main vault's drain: waits at most the given
  // time for the custody vault's outstanding call. Empty: nothing to drain.
  std::function<void(std::chrono::steady_clock::duration)> drain_custody = {};
  // Runs once, after the window was first shown (start-up's test reports).
  std::function<void()> on_first_shown = {};
  // Empty: no custody store.
  ReconciledCustodyStore reconciled_custody_store = {};
  // The launch's custody start-up lifecycle, which the window reconciles
  // through; null: the window builds its own.
  std::shared_ptr<custody::CustodyStartupLifecycle> custody_lifecycle = {};
};

using WindowFactory = std::function<std::unique_ptr<DesktopWindow>(WindowContext& context)>;

}  // namespace elvarin::app
