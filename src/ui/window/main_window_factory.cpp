// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/main_window_factory.h"

#include <cstdlib>

#include "app/owner_verification/owner_verifier_factory.h"
#include "audio/capture/null_capturer.h"
#include "pipeline/meeting_candidate.h"
#include "ui/window/detection/meeting_detection_controller.h"
#include "ui/window/main_window.h"
#include "ui/window/protection/window_protection_host.h"

namespace elvarin::ui {
namespace {

class EmptyMeetingScanner final : public pipeline::MeetingScanner {
 public:
  std::vector<pipeline::MeetingCandidate> scan() override { return {}; }
};

}  // namespace

std::unique_ptr<app::DesktopWindow> make_main_window(app::WindowContext& context) {
  MainWindowOptions options;
  // This desktop tells calls only through an X11 display; Wayland alone has none.
  if (kWindowPlatform == WindowPlatform::kLinux)
    options.meeting_scanner = desktop_meeting_scanner(std::getenv("DISPLAY"));
  options.gates = make_window_protection_host();
  options.owner_verifier = app::owner_verifier_for_this_platform();
  return std::make_unique<MainWindow>(context, std::move(options));
}

std::unique_ptr<app::DesktopWindow> make_self_check_window(app::WindowContext& context) {
  MainWindowOptions options;
  options.meeting_scanner = std::make_shared<EmptyMeetingScanner>();
  options.make_capturer = [] { return std::make_unique<audio::NullCapturer>(); };
  options.quit.watchdog = false;
  options.tray_available = false;
  options.gates = make_window_protection_host();
  options.owner_verifier = app::owner_verifier_for_this_platform();
  return std::make_unique<MainWindow>(context, std::move(options));
}

}  // namespace elvarin::ui
