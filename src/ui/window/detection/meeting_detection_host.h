// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>

namespace elvarin::ui {

// What call detection needs of the window. Every default is the closed
// answer: the protection gate closed, detection off, capture busy, content
// blocked, so nothing is ever offered by a default. GUI thread only.
class MeetingDetectionHost {
 public:
  virtual ~MeetingDetectionHost() = default;

  // Admission of a scan.
  virtual bool protection_gate_open() { return false; }
  virtual bool protection_read_only() { return true; }
  virtual bool shutdown_in_progress() { return false; }
  virtual bool update_launch_in_progress() { return false; }
  // The configuration's setting and the device policy.
  virtual bool detection_enabled() { return false; }
  virtual bool detection_allowed() { return false; }

  // Whether a prompt may show now.
  // A recording runs or starts, or a stopped one is still processing.
  virtual bool capture_busy() { return true; }
  virtual bool account_boundary_busy() { return true; }
  virtual bool content_blocked() { return true; }

  // The answer "Start Transcribing".
  virtual void show_main_window() {}
  virtual bool recording() { return false; }
  virtual void refresh_capture_status_caption() {}
  // The normal recording start, with the overlay named after the call.
  virtual void start_capture_for_call(const std::string& display_name) { (void)display_name; }
};

}  // namespace elvarin::ui
