// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The window's call detection over the real X11 scanner, on a private X
// server with a window manager (tests/pipeline/run_with_xvfb.sh), with a
// real window titled like a call under a call application's program name.
#include <gtest/gtest.h>

#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pipeline/helper_process.h"
#include "ui/window/detection/meeting_detection_controller.h"
#include "ui/window/meeting_detection_fixture.h"
#include "ui/window/window_fixture.h"

namespace elvarin::ui {
namespace {

using namespace std::chrono_literals;

constexpr int kWaitMs = 10'000;

class MeetingDetectionX11Test : public WindowFixture {
 protected:
  void SetUp() override {
    if (std::getenv("ELVARIN_PRIVATE_X_DISPLAY") == nullptr) GTEST_SKIP() << "needs run_with_xvfb.sh";
  }
  void TearDown() override {
    if (call_window_) {
      call_window_->close_input();
      call_window_->wait_exit(30s);
    }
  }

  // Starts the window program under a call application's Linux name; true
  // once the window manager lists its window.
  bool open_call_window(const std::string& program, const std::string& title) {
    const std::filesystem::path copy = temp_.path() / program;
    std::filesystem::copy_file(ELVARIN_MEETING_WINDOW, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    call_window_ = pipeline::make_posix_helper_launcher()->start({copy.string(), title});
    if (!call_window_) return false;
    std::string line;
    char c = 0;
    while (call_window_->read_output(&c, 1) == 1 && c != '\n') line += c;
    return line.rfind("ready ", 0) == 0;
  }

  MainWindow& build_on_this_display() {
    MainWindowOptions window_options = options();
    window_options.meeting_scanner = desktop_meeting_scanner(std::getenv("DISPLAY"));
    window_options.call_prompt = [this] { return std::make_unique<RecordedPrompt>(prompt_); };
    MainWindow& window = build(std::move(window_options));
    QObject::connect(&window.meeting_detection(), &MeetingDetectionController::scan_handled, [this] { ++handled_; });
    return window;
  }

  void tick() {
    const int before = handled_;
    timers_.timers.at("meeting_detection")->fire();
    MeetingDetectionController& detection = window_->meeting_detection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled_ > before && !detection.scan_in_flight(); }, kWaitMs));
  }

  std::shared_ptr<pipeline::HelperProcess> call_window_;
  PromptLog prompt_;
  int handled_ = 0;
};

TEST_F(MeetingDetectionX11Test, AZoomCallWindowIsOfferedOnceAfterTwoScans) {
  MainWindow& window = build_on_this_display();
  ASSERT_TRUE(window.meeting_detection_available());
  ASSERT_TRUE(timers_.timers.at("meeting_detection")->active());
  ASSERT_TRUE(open_call_window("zoom", "Zoom Meeting"));
  tick();
  EXPECT_TRUE(prompt_.opened.empty());
  tick();
  EXPECT_EQ(prompt_.opened, std::vector<std::string>{"Zoom"});
  prompt_.answer(false);
  tick();
  EXPECT_EQ(prompt_.opened.size(), 1u);
}

TEST_F(MeetingDetectionX11Test, AnOrdinaryProgramsWindowIsNeverOffered) {
  build_on_this_display();
  ASSERT_TRUE(open_call_window("gedit", "Zoom Meeting notes"));
  for (int scan = 0; scan < 3; ++scan) tick();
  EXPECT_TRUE(prompt_.opened.empty());
}

}  // namespace
}  // namespace elvarin::ui
