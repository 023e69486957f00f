// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>

namespace elvarin::ui {

// What call detection needs of the window. Every answer is the window's to
// give: a composition that leaves one out does not build. GUI thread only.
class MeetingDetectionHost {
 public:
  virtual ~MeetingDetectionHost() = default;

  // Admission of a scan.
  virtual bool protection_gate_open() = 0;
  virtual bool protection_read_only() = 0;
  virtual bool shutdown_in_progress() = 0;
  virtual bool update_launch_in_progress() = 0;
  // The configuration's setting and the device policy.
  virtual bool detection_enabled() = 0;
  virtual bool detection_allowed() = 0;

  // Whether a prompt may show now.
  // A recording runs or starts, or a stopped one is still processing.
  virtual bool capture_busy() = 0;
  virtual bool account_boundary_busy() = 0;
  virtual bool content_blocked() = 0;

  // The answer "Start Transcribing".
  virtual void show_main_window() = 0;
  virtual bool recording() = 0;
  virtual void refresh_capture_status_caption() = 0;
  // The normal recording start, with the overlay named after the call.
  virtual void start_capture_for_call(const std::string& display_name) = 0;
};

}  // namespace elvarin::ui
