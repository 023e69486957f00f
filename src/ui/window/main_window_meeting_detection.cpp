// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The window's side of call detection: the bridge the detection controller
// reaches the window through, and the window operations that drive it.
#include "ui/window/detection/meeting_detection_controller.h"
#include "ui/window/main_window.h"
#include "ui/window/processing/processing_controller.h"
#include "ui/window/recording/recording_controller.h"

namespace elvarin::ui {

class MainWindow::MeetingDetectionBridge final : public MeetingDetectionHost {
 public:
  explicit MeetingDetectionBridge(MainWindow& window) : window_(window) {}

  bool protection_gate_open() override { return window_.gates_->protection_gate_open(); }
  bool protection_read_only() override { return window_.gates_->protection_mutations_blocked(); }
  bool shutdown_in_progress() override { return window_.shutdown_in_progress_; }
  bool update_launch_in_progress() override { return window_.update_ && window_.update_->flow().launch_in_progress(); }
  bool detection_enabled() override { return window_.config_.meeting_detection_enabled; }
  bool detection_allowed() override { return window_.policy_.meeting_detection_allowed(); }

  bool capture_busy() override {
    const RecordingController* recording = window_.recording_controller_;
    return window_.recording_ ||
           (recording && (recording->recording() || recording->starting_capture() || recording->worker_busy() ||
                          recording->capture_check_pending())) ||
           (window_.processing_ && window_.processing_->processing());
  }
  bool account_boundary_busy() override { return window_.account_boundary_busy(true); }
  bool content_blocked() override { return window_.content_blocked(); }

  void show_main_window() override { window_.show_main_window(); }
  bool recording() override {
    const RecordingController* recording = window_.recording_controller_;
    return window_.recording_ || (recording && (recording->recording() || recording->starting_capture()));
  }
  void refresh_capture_status_caption() override {
    if (window_.recording_controller_) window_.recording_controller_->refresh_capture_status_caption();
  }
  void start_capture_for_call(const std::string& display_name) override {
    RecordingController* recording = window_.recording_controller_;
    if (!recording || window_.shutdown_in_progress_) return;
    recording->set_detected_source_name(display_name);
    recording->start_capture();
  }

 private:
  MainWindow& window_;
};

void MainWindow::build_meeting_detection(const std::function<std::unique_ptr<CallPrompt>()>& prompt) {
  meeting_detection_bridge_ = std::make_shared<MeetingDetectionBridge>(*this);
  meeting_detection_ = new MeetingDetectionController(*meeting_detection_bridge_, meeting_scanner_, *meeting_debouncer_,
                                                      timer("meeting_detection"), prompt ? prompt() : nullptr,
                                                      meeting_detection_available_, this);
  // An offer must not outlive the quit it could start a recording into.
  quit_->add_shutdown_step(app::AcceptedQuitController::ShutdownPhase::kBeforeHide,
                           [this] { meeting_detection_->shutdown(); });
}

void MainWindow::set_meeting_detection_enabled(bool enabled) {
  if (meeting_detection_) meeting_detection_->set_enabled(enabled);
}

void MainWindow::poll_meeting_calls() {
  if (meeting_detection_) meeting_detection_->poll();
}

}  // namespace elvarin::ui
