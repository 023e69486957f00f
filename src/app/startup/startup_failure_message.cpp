// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/startup/startup_failure_message.h"

#include <cstdio>

#include "app/startup/startup_boundary.h"
#include "app/ui/message_boxes.h"

namespace elvarin::app {

// Turns a start-up failure into text for the user and shows it in a box or on standard error. The
// text is put together first from the stage, the code and the saved path; the display step then
// picks the channel from what the boundary says is ready.
StartupFailureMessage startup_failure_message(std::string_view stage, std::string_view diagnostic_code,
                                              const std::optional<std::filesystem::path>& saved_at) {
  StartupFailureMessage message;
  std::string guidance;
  // Compared as text, so this must stay equal to the token of StartupStage::kSingleInstance.
  if (stage == "single_instance") {
    message.title = "Elvarin Couldn't Start Safely";
    guidance =
        "Elvarin could not establish its private single-instance channel. Close other Elvarin processes, check "
        "access to the Elvarin configuration folder, then try again.";
  } else {
    message.title = "Elvarin Couldn't Start";
    guidance =
        "Elvarin couldn't finish starting. Restart the app. If the problem continues, contact support and include "
        "the diagnostic code below.";
  }
  const std::string code = diagnostic_code.empty() ? std::string("unavailable") : std::string(diagnostic_code);
  const std::string location = saved_at ? "A content-free local report was saved at:\n" + saved_at->string()
                                        : std::string("Elvarin could not save the content-free local report.");
  message.text = guidance + "\n\nDiagnostic code: " + code + "\n" + location;
  return message;
}

void show_startup_failure(const StartupBoundary& boundary, const StartupFailureMessage& message,
                          MessageBoxes* boxes) noexcept {
  // All three conditions must hold, so a failure before qt_app is set goes straight to standard
  // error.
  if (boundary.qt_app != nullptr && boundary.message_box && boxes != nullptr) {
    try {
      boxes->critical(message.title, message.text);
      // Without this return the message would appear in the box and again on standard error.
      return;
    } catch (...) {
      // Falls back to standard error below.
    }
  }
  std::fprintf(stderr, "%s: %s\n", message.title.c_str(), message.text.c_str());
  std::fflush(stderr);
}

}  // namespace elvarin::app
