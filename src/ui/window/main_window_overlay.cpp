// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The window's one recording overlay: made with the window, its requests
// wired to the recording road, stopped and deleted at an accepted quit.
#include "ui/record/recording_overlay.h"
#include "ui/window/main_window.h"
#include "ui/window/recording/recording_controller.h"

namespace elvarin::ui {

void MainWindow::build_recording_overlay() {
  auto* overlay = new RecordingOverlay();
  recording_overlay_ = overlay;
  connect(overlay, &RecordingOverlay::stopRequested, this, [this] { stop_capture_from_overlay(); });
  connect(overlay, &RecordingOverlay::resumeRequested, this, [this] {
    if (recording_controller_) recording_controller_->resume_capture();
  });
  connect(overlay, &RecordingOverlay::openRequested, this, [this] { show_live_transcript(); });
  // A top-level window of its own: nothing else would delete it.
  quit_->add_shutdown_step(app::AcceptedQuitController::ShutdownPhase::kAfterHide, [this] {
    if (!recording_overlay_) return;
    recording_overlay_->stop_recording();
    recording_overlay_->close();
    recording_overlay_->deleteLater();
  });
}

RecordingOverlay* MainWindow::recording_overlay() const { return recording_overlay_; }

void MainWindow::stop_capture_from_overlay() {
  if (recording_controller_ && recording_controller_->recording()) recording_controller_->stop_capture();
  show_main_window();
}

}  // namespace elvarin::ui
