// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The window's side of the signed self-update: the bridge the update
// controller reaches the window through, and the timer slot that drives it.
#include "core/version.h"
#include "ui/window/main_window.h"
#include "ui/window/processing/processing_controller.h"
#include "ui/window/recording/recording_controller.h"

namespace elvarin::ui {

// Lets the update controller ask about the window's state and act on it without holding the window
// itself. Its answers are read from the window at the time of the call, so they follow later
// changes. build_update makes the bridge before the controller that uses it, and both ways of
// starting a check do nothing until then.
class MainWindow::UpdateBridge final : public UpdateHost {
 public:
  explicit UpdateBridge(MainWindow& window) : window_(window) {}

  bool protection_gate_open() override { return window_.gates_->protection_gate_open(); }
  bool shutdown_in_progress() override { return window_.shutdown_in_progress_; }
  bool recording_or_processing() override {
    const RecordingController* recording = window_.recording_controller_;
    // Capture is looked for in the window's flag and in the controller, including one still
    // starting. A missing controller counts as idle.
    return window_.recording_ || (recording && (recording->recording() || recording->starting_capture())) ||
           (window_.processing_ && window_.processing_->processing());
  }
  bool account_boundary_busy() override { return window_.account_boundary_busy(true); }
  void show_toast(const std::string& text) override { window_.show_toast(text); }
  void set_window_enabled(bool enabled) override { window_.setEnabled(enabled); }
  bool request_quit() override { return window_.request_quit(); }
  std::string service_url() override { return window_.config_.server_url; }
  std::filesystem::path data_dir() override { return window_.config_.data_dir; }
  std::string current_version() override { return core::current_version(); }
  QWidget* dialog_parent() override { return &window_; }

 private:
  MainWindow& window_;
};

void MainWindow::build_update(MainWindowOptions& options) {
  update_bridge_ = std::make_shared<UpdateBridge>(*this);
  // Without a factory in the options, the platform comes from build_update_platform, while the
  // prompts are passed on as null.
  update_ = new UpdateController(*update_bridge_,
                                 options.update_platform ? options.update_platform() : build_update_platform(),
                                 options.update_prompts ? options.update_prompts() : nullptr, this);
}

void MainWindow::start_update_check() {
  if (update_) update_->start_update_check(false);
}

void MainWindow::check_for_updates_now() {
  // Takes the same path as start_update_check; the flag tells the two apart.
  if (update_) update_->start_update_check(true);
}

}  // namespace elvarin::ui
