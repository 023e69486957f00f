// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The recording road over the real capture engine on a private PulseAudio
// server (tests/support/with_pulseaudio.sh): the microphone is a 660 Hz
// sine, so a recording carries audio and goes to processing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "audio/capture/default_capturer.h"
#include "ui/window/recording_fixture.h"

namespace elvarin::ui {
namespace {

int run(const std::string& command) { return std::system(command.c_str()); }

std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char line[256];
    if (std::fgets(line, sizeof line, pipe) != nullptr) out = line;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

class RecordingPulseTest : public RecordingControllerTest {
 protected:
  void SetUp() override {
    if (std::getenv("ELVARIN_PULSE_TEST") == nullptr) GTEST_SKIP() << "needs tests/support/with_pulseaudio.sh";
  }

  void make_real_controller() {
    audio::JournalManagerOptions options;
    options.minimum_free_bytes = 0;
    journals_ = std::make_shared<audio::RecordingJournalManager>(dir_.path(), vault_, options);
    RecordingServices services;
    services.page = &page_;
    services.journals = journals_;
    services.data_folder = dir_.path();
    services.level_timer = &level_;
    services.clock_timer = &clock_;
    services.check_options.registry = &checks_;
    controller_ = std::make_unique<RecordingController>(host_, std::move(services));
  }

  // Runs the window's ticks until `done` or the bound.
  template <class Done>
  bool tick_until(Done done) {
    for (int i = 0; i < 400 && !done(); ++i) {
      QTest::qWait(25);
      controller_->poll_levels();
      controller_->tick_clock();
    }
    return done();
  }
};

TEST_F(RecordingPulseTest, RecordsPausesOnANewDefaultSinkResumesAndStopsIntoProcessing) {
  make_real_controller();
  const auto pressed = std::chrono::steady_clock::now();
  controller_->start_capture();
  ASSERT_TRUE(controller_->recording()) << error_text().toStdString();
  // Reported, not asserted: the button to the first durable journal record.
  ASSERT_TRUE(wait_until([&] { return controller_->active_journal()->mic()->length() > 0; }));
  const auto first_record = std::chrono::steady_clock::now();
  RecordProperty("start_latency_ms",
                 std::to_string(std::chrono::duration<double, std::milli>(first_record - pressed).count()));
  // Both streams: the sound server offers a monitor of the default sink.
  EXPECT_NE(controller_->capturer()->source_kind(), "mic-only");
  EXPECT_TRUE(page_.mic_only_label()->isHidden());
  ASSERT_TRUE(tick_until([&] { return controller_->elapsed() >= 2.0; }));
  EXPECT_FALSE(controller_->capture_interrupted());

  const std::string module = output_of("pactl load-module module-null-sink sink_name=elvarin_moved rate=48000");
  ASSERT_FALSE(module.empty());
  ASSERT_EQ(run("pactl set-default-sink elvarin_moved"), 0);
  EXPECT_TRUE(tick_until([&] { return controller_->capture_interrupted(); }));
  EXPECT_TRUE(status().contains("The default output device changed")) << status().toStdString();
  const double paused_at = controller_->elapsed();

  bool resumed = false;
  QObject::connect(controller_.get(), &RecordingController::resume_settled, [&](bool ok) { resumed = ok; });
  controller_->toggle_capture();
  ASSERT_TRUE(wait_until([&] { return resumed; }));
  ASSERT_TRUE(tick_until([&] { return controller_->elapsed() >= paused_at + 1.0; }));
  EXPECT_FALSE(controller_->capture_interrupted());

  const auto journal = controller_->active_journal();
  stop_and_settle();
  run("pactl set-default-sink elvarin_null");
  run("pactl unload-module " + module);
  EXPECT_EQ(controller_->capture_stop_outcome(), CaptureStopOutcome::kProcessing);
  EXPECT_EQ(host_.handed_journal, journal);
  EXPECT_EQ(journals_->read_manifest(journal->recording_id())["state"], "sealed");
  EXPECT_GT(journal->mic()->length(), 2 * audio::TARGET_RATE);
  EXPECT_FALSE(controller_->capturer()->running());
}

}  // namespace
}  // namespace elvarin::ui
