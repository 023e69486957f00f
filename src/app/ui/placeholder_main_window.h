// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>

#include "app/quit/accepted_quit_controller.h"
#include "app/quit/quit_window.h"
#include "app/ui/desktop_window.h"

class QCloseEvent;
class QShowEvent;

namespace elvarin::ui {
class CaptureCheckRegistry;
}  // namespace elvarin::ui

namespace elvarin::app {

class SystemTray;

// The accepted quit's credential drain: the main vault first, then the
// custody vault, each given what is left of the quit's time. Empty when
// there is nothing to drain. Answers whether the main vault drained.
AcceptedQuitController::TeardownAction credentials_drain_action(
    std::shared_ptr<security::KeyVault> vault, std::function<void(std::chrono::steady_clock::duration)> drain_custody);

// The accepted quit's first journal step: every live capture check stops
// reading, so no reader outlives the journals it reads. Answers whether no
// read was still in progress when the quit's time ran out.
AcceptedQuitController::TeardownAction capture_checks_cancel_action(ui::CaptureCheckRegistry& registry);

// The window start-up shows until the product's main window exists: titled
// "Elvarin", with the tray, the accepted quit and the vault drain at quit,
// and nothing busy. Thread: GUI thread.
class PlaceholderMainWindow : public QMainWindow, public DesktopWindow, public QuitWindow {
  Q_OBJECT

 public:
  struct Options {
    // None: whether the system offers a tray.
    std::optional<bool> tray_available;
    AcceptedQuitCoordinator::Options quit;
    // Runs after the window was first shown.
    std::function<void()> on_first_shown;
  };

  PlaceholderMainWindow(WindowContext& context, Options options);
  explicit PlaceholderMainWindow(WindowContext& context) : PlaceholderMainWindow(context, Options{}) {}
  ~PlaceholderMainWindow() override;

  AcceptedQuitController& quit_controller() { return *quit_; }
  SystemTray* tray() const { return tray_.get(); }

  // DesktopWindow
  QWidget* widget() override { return this; }
  void show_main_window() override;
  bool has_background_tray() const override;
  bool request_quit() override { return quit_->request_quit(); }
  void request_session_end() override { quit_->request_session_end(); }
  void cancel_browser_auth() override {}
  void about_to_quit() override { quit_->about_to_quit(); }
  void handle_cache_reset() override {}
  std::shared_ptr<AcceptedQuitCoordinator> quit_coordinator() const override { return quit_->quit_coordinator(); }
  std::vector<QPointer<QThread>> owned_worker_threads() const override;

  // QuitWindow
  QWidget* quit_dialog_parent() override { return this; }
  void hide_main_window() override { hide(); }
  void close_main_window() override { quit_->handle_close(); }
  bool account_boundary_busy() override { return false; }
  std::string busy_reason_text() override { return {}; }
  bool recording() override { return false; }
  void show_toast(const std::string& text) override;
  bool has_tray_icon() override { return has_background_tray(); }
  void hide_tray_icon() override;
  void show_tray_message(const std::string& title, const std::string& text, int milliseconds) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  std::unique_ptr<AcceptedQuitController> quit_;
  std::unique_ptr<SystemTray> tray_;
  std::function<void()> on_first_shown_;
  bool shown_once_ = false;
};

}  // namespace elvarin::app
