// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>

#include "support/pass_through_journal_file_system.h"
#include "ui/record/diagnostics.h"
#include "ui/window/recording/recording_controller.h"
#include "ui/window/recording/recording_scan.h"
#include "ui/window/recording_fixture.h"
#include "ui_kit/widgets/record_button.h"

namespace elvarin::ui {
namespace {

using Outcome = CaptureStopOutcome;

class RecordingStopTest : public RecordingControllerTest {
 protected:
  // Starts a recording whose microphone captured `samples`.
  void start_with(audio::Samples samples) {
    configure = [samples = std::move(samples)](FakeCapturer& c) { c.start_samples = samples; };
    make_controller();
    controller_->start_capture();
    ASSERT_TRUE(controller_->recording());
  }
  // Ticks the clock at `seconds` of captured time with `level` on the meters.
  void tick_at(double seconds, double level) {
    capturer_->current_levels = {level, 0.0};
    controller_->poll_levels();
    captured_ = seconds;
    controller_->tick_clock();
  }
  bool journal_exists(const std::string& recording_id) const {
    return std::filesystem::exists(dir_.path() / "recording-recovery" / recording_id);
  }
};

struct EmptyCase {
  const char* name;
  double seconds;
  float value;
  std::string_view status;
  friend void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.name; }
};

class EmptyStopTest : public RecordingStopTest, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(EmptyStopTest, AProvenEmptyRecordingIsErasedAndItsMeetingCleanedUp) {
  start_with(constant(GetParam().seconds, GetParam().value));
  const std::string recording_id = controller_->active_journal()->recording_id();
  const std::string meeting_id = *controller_->meeting_id();
  stop_and_settle();
  EXPECT_EQ(controller_->capture_stop_outcome(), Outcome::kEmpty);
  EXPECT_EQ(status().toStdString(), GetParam().status);
  EXPECT_FALSE(journal_exists(recording_id));
  EXPECT_EQ(host_.counts["processing"], 0);
  EXPECT_EQ(host_.counts["sync"], 1);
  EXPECT_NE(queue_text().find(meeting_id), std::string::npos);
  EXPECT_TRUE(page_.record_button()->isEnabled());
  EXPECT_FALSE(controller_->active_journal());
}

INSTANTIATE_TEST_SUITE_P(Outcomes, EmptyStopTest,
                         ::testing::Values(EmptyCase{"TooShort", 1.2, 0.3f, kTooShortToTranscribe},
                                           EmptyCase{"NoSpeech", 3.0, 0.0004f, kNoSpeechDetected}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingStopTest, ARecordingWithSpeechIsHandedToProcessingWithItsJournal) {
  start_with(constant(2.0, 0.2f));
  const std::string meeting_id = *controller_->meeting_id();
  const auto journal = controller_->active_journal();
  stop_and_settle();
  EXPECT_EQ(controller_->capture_stop_outcome(), Outcome::kProcessing);
  EXPECT_EQ(host_.handed_meeting, meeting_id);
  EXPECT_EQ(host_.handed_journal, journal);
  EXPECT_EQ(journal_count(), 1u);
  EXPECT_EQ(host_.tray_text, "Start Transcribing");
  EXPECT_FALSE(level_.active());
  EXPECT_FALSE(clock_.active());
  EXPECT_EQ(host_.counts["live_stop"], 1);
  EXPECT_EQ(journals_->read_manifest(journal->recording_id())["state"], "sealed");
  // The capturer holds no buffers for the next start.
  EXPECT_THROW(capturer_->mic()->length(), core::Error);
  // Processing holds the journal now, not this recording.
  EXPECT_FALSE(controller_->active_journal());
}

TEST_F(RecordingStopTest, ProcessingThatCannotBeginKeepsTheJournalForRecovery) {
  start_with(constant(2.0, 0.2f));
  host_.processing_begins = false;
  stop_and_settle();
  EXPECT_EQ(controller_->capture_stop_outcome(), Outcome::kRecovery);
  EXPECT_EQ(status().toStdString(), RecordingController::kRecoveryStatus);
  EXPECT_EQ(journal_count(), 1u);
  // Left for recovery, which lists it only once the recording let go.
  EXPECT_FALSE(controller_->active_journal());
}

TEST_F(RecordingStopTest, ACheckWhoseProtectionGenerationMovedIsDroppedAndTheJournalStays) {
  start_with(constant(1.0, 0.3f));
  const std::string recording_id = controller_->active_journal()->recording_id();
  // Each reading is a new generation: the one taken at Stop never matches.
  std::uint64_t readings = 0;
  host_.generation = [&readings] { return readings++; };
  stop_and_settle();
  EXPECT_TRUE(journal_exists(recording_id));
  EXPECT_EQ(host_.counts["processing"], 0);
  EXPECT_EQ(host_.counts["sync"], 0);
  EXPECT_FALSE(controller_->capture_check_pending());
  EXPECT_TRUE(page_.record_button()->isEnabled());
  EXPECT_FALSE(controller_->active_journal());
}

TEST_F(RecordingStopTest, NoAudioWithinTwoMinutesErasesTheJournalAndExplains) {
  start_with(constant(0.5, 0.0f));
  const std::string recording_id = controller_->active_journal()->recording_id();
  for (double t = 10.0; t <= 120.0; t += 10.0) tick_at(t, 0.0);
  EXPECT_FALSE(controller_->recording());
  EXPECT_EQ(status(), "Transcription stopped because no audio was detected.");
  EXPECT_EQ(error_text(),
            "Transcription stopped after 2 minutes because no audio was detected. Check your microphone connection, "
            "then try again.");
  EXPECT_EQ(page_.error_details()->text(), "The silent encrypted audio journal was securely discarded.");
  EXPECT_FALSE(journal_exists(recording_id));
  EXPECT_FALSE(controller_->meeting_id());
  EXPECT_FALSE(controller_->capture_stop_outcome());
  EXPECT_EQ(host_.counts["sync"], 1);
  EXPECT_EQ(host_.counts["reconcile"], 1);
}

TEST_F(RecordingStopTest, LevelsThatCannotBeReadAreUnknownAndNeverEraseTheRecording) {
  start_with(constant(0.5, 0.0f));
  capturer_->fail_levels = true;
  for (double t = 10.0; t <= 300.0; t += 10.0) {
    controller_->poll_levels();
    captured_ = t;
    controller_->tick_clock();
  }
  EXPECT_TRUE(controller_->recording());
  EXPECT_EQ(journal_count(), 1u);
  EXPECT_TRUE(page_.error_card()->isHidden());
}

TEST_F(RecordingStopTest, SustainedSilenceAfterSpeechStopsAndProcesses) {
  start_with(constant(2.0, 0.2f));
  tick_at(5.0, 0.2);
  bool settled = false;
  QObject::connect(controller_.get(), &RecordingController::stop_settled, [&] { settled = true; });
  for (double t = 10.0; t <= 620.0 && controller_->recording(); t += 5.0) tick_at(t, 0.0);
  EXPECT_FALSE(controller_->recording());
  ASSERT_TRUE(wait_until([&] { return settled; }));
  EXPECT_EQ(controller_->capture_stop_outcome(), Outcome::kProcessing);
  ASSERT_FALSE(host_.toasts.empty());
  EXPECT_EQ(host_.toasts.back(),
            std::make_pair(std::string("Elvarin stopped after 10 minutes with no audio and is transcribing the meeting "
                                       "now."),
                           6000));
}

TEST_F(RecordingStopTest, TheSilenceWarningComesAfterTwentySecondsAndGoesWithAudio) {
  start_with(constant(2.0, 0.2f));
  tick_at(1.0, 0.2);
  for (double t = 2.0; t <= 25.0; t += 1.0) tick_at(t, 0.0);
  EXPECT_TRUE(controller_->silence_warning());
  EXPECT_EQ(status(), "No audio detected recently. Check the microphone if this is unexpected.");
  tick_at(26.0, 0.2);
  EXPECT_FALSE(controller_->silence_warning());
  EXPECT_EQ(status().toStdString(), RecordingController::kRecordingStatusShort);
}

TEST_F(RecordingStopTest, TheTwoHourLimitStopsAndProcesses) {
  start_with(constant(2.0, 0.2f));
  tick_at(100.0, 0.2);
  limit_ = true;
  bool settled = false;
  QObject::connect(controller_.get(), &RecordingController::stop_settled, [&] { settled = true; });
  tick_at(audio::MAX_RECORDING_SECONDS, 0.2);
  EXPECT_FALSE(controller_->recording());
  ASSERT_TRUE(wait_until([&] { return settled; }));
  EXPECT_EQ(controller_->capture_stop_outcome(), Outcome::kProcessing);
  EXPECT_EQ(
      host_.toasts.back().first,
      "The 2-hour safety limit was reached. Elvarin stopped capturing audio and is transcribing the meeting now.");
  EXPECT_EQ(page_.timer_label()->text(), "02:00:00");
}

TEST_F(RecordingStopTest, AnInterruptionPausesAndResumeContinuesTheSameMeeting) {
  start_with(constant(2.0, 0.2f));
  const std::string meeting_id = *controller_->meeting_id();
  capturer_->interruption = "The default microphone changed; transcribing was paused so Elvarin can switch to it.";
  tick_at(3.0, 0.2);
  EXPECT_TRUE(controller_->capture_interrupted());
  EXPECT_TRUE(status().startsWith(
      "Transcription paused — The default microphone changed; transcribing was paused so Elvarin can switch to it. "
      "Your captured audio is safe"));
  EXPECT_FALSE(level_.active());
  EXPECT_TRUE(clock_.active());
  EXPECT_EQ(host_.tray_text, "Resume Transcribing");
  EXPECT_EQ(host_.counts["live_unreliable"], 1);

  capturer_->interruption.reset();
  bool resumed = false;
  QObject::connect(controller_.get(), &RecordingController::resume_settled, [&](bool ok) { resumed = ok; });
  controller_->toggle_capture();
  EXPECT_EQ(status(), "Reconnecting to the microphone…");
  EXPECT_FALSE(page_.record_button()->isEnabled());
  ASSERT_TRUE(wait_until([&] { return resumed; }));
  EXPECT_FALSE(controller_->capture_interrupted());
  EXPECT_EQ(status(), "Transcription resumed. New audio is being added to this meeting.");
  EXPECT_TRUE(level_.active());
  EXPECT_EQ(*controller_->meeting_id(), meeting_id);
  EXPECT_EQ(host_.tray_text, "Stop Transcribing");
}

TEST_F(RecordingStopTest, AFailedResumeStaysPausedWithItsAudioSafe) {
  start_with(constant(2.0, 0.2f));
  capturer_->interruption = "The microphone was unplugged.";
  tick_at(3.0, 0.2);
  capturer_->fail_restart = true;
  bool settled = false;
  QObject::connect(controller_.get(), &RecordingController::resume_settled, [&](bool) { settled = true; });
  controller_->resume_capture();
  ASSERT_TRUE(wait_until([&] { return settled; }));
  EXPECT_TRUE(controller_->capture_interrupted());
  EXPECT_TRUE(controller_->recording());
  EXPECT_EQ(error_text(),
            "Couldn't resume transcription. Your captured audio is still safe in encrypted recovery storage.");
  EXPECT_NE(page_.error_details()->text().indexOf("held exclusively"), -1);
  EXPECT_EQ(host_.counts["reconcile"], 1);
  EXPECT_TRUE(page_.record_button()->isEnabled());
  // Stop still processes what was captured.
  stop_and_settle();
  EXPECT_EQ(controller_->capture_stop_outcome(), Outcome::kProcessing);
}

// Stop (the overlay's, while Record waits for the device) pressed while a
// resume's restart still runs is kept, and runs once the restart is back,
// whichever way it went; the resume's own outcome is not shown over it.
class StopDuringResumeTest : public RecordingStopTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StopDuringResumeTest, RunsOnceTheRestartIsBack) {
  const bool restart_fails = GetParam();
  start_with(constant(2.0, 0.2f));
  capturer_->interruption = "The microphone was unplugged.";
  tick_at(3.0, 0.2);
  ASSERT_TRUE(controller_->capture_interrupted());
  capturer_->interruption.reset();
  capturer_->fail_restart = restart_fails;
  auto gate = std::make_shared<DeviceGate>();
  capturer_->restart_gate = gate;
  controller_->resume_capture();

  bool settled = false;
  QObject::connect(controller_.get(), &RecordingController::stop_settled, controller_.get(),
                   [&settled] { settled = true; });
  EXPECT_FALSE(controller_->stop_capture());
  EXPECT_TRUE(controller_->stop_pending());
  EXPECT_TRUE(controller_->recording()) << "the restart still holds the capturer";
  gate->open();
  ASSERT_TRUE(wait_until([&] { return settled; }));

  EXPECT_FALSE(controller_->recording());
  EXPECT_FALSE(controller_->stop_pending());
  EXPECT_FALSE(controller_->capture_interrupted());
  EXPECT_EQ(controller_->capture_stop_outcome(), Outcome::kProcessing);
  EXPECT_EQ(host_.counts["processing"], 1);
  EXPECT_EQ(host_.tray_text, "Start Transcribing");
  EXPECT_TRUE(page_.error_card()->isHidden());
  const std::vector<std::string> calls = capturer_->calls();
  const auto restart = std::find(calls.begin(), calls.end(), "restart");
  ASSERT_NE(restart, calls.end());
  EXPECT_NE(std::find(restart, calls.end(), "stop"), calls.end()) << "stopped after the restart";
}

INSTANTIATE_TEST_SUITE_P(Restart, StopDuringResumeTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Failed") : std::string("Succeeded");
                         });

// Holds the stop-time check's reads (its worker thread only) until opened.
class GatedCheckClock final : public core::MonotonicClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    if (QThread::currentThread() != qApp->thread()) gate->wait();
    return std::chrono::steady_clock::now();
  }
  std::shared_ptr<DeviceGate> gate = std::make_shared<DeviceGate>();
};

// A check whose binding moved (here the protection generation) can only be
// dropped: a sign-in refresh drops it at once, so Record is free again, and
// its late result changes nothing.
TEST_F(RecordingStopTest, ACheckWhoseBindingMovedIsDroppedBeforeItsResult) {
  auto clock = std::make_shared<GatedCheckClock>();
  check_clock_ = clock;
  start_with(constant(2.0, 0.2f));
  std::uint64_t generation = 1;
  host_.generation = [&generation] { return generation; };
  bool settled = false;
  QObject::connect(controller_.get(), &RecordingController::stop_settled, controller_.get(),
                   [&settled] { settled = true; });
  controller_->stop_capture();
  ASSERT_TRUE(wait_until([&] { return controller_->capture_check_pending(); }));

  controller_->drop_stale_capture_check();
  EXPECT_TRUE(controller_->capture_check_pending()) << "nothing moved yet";
  EXPECT_FALSE(page_.record_button()->isEnabled());
  EXPECT_FALSE(settled);

  generation = 2;
  controller_->drop_stale_capture_check();
  EXPECT_FALSE(controller_->capture_check_pending());
  EXPECT_TRUE(page_.record_button()->isEnabled());
  EXPECT_TRUE(settled);

  clock->gate->open();
  ASSERT_TRUE(wait_until([&] { return checks_.live_count() == 0; }));
  EXPECT_EQ(host_.counts["processing"], 0);
  EXPECT_EQ(host_.counts["sync"], 0);
  EXPECT_EQ(journal_count(), 1u);
}

TEST_F(RecordingStopTest, DroppedGapsOverOneSecondTurnTheLiveClockToOffsetsOnce) {
  start_with(constant(2.0, 0.2f));
  dropped_ = 16000;
  tick_at(1.0, 0.2);
  EXPECT_EQ(host_.counts["live_unreliable"], 0);
  dropped_ = 16001;
  tick_at(2.0, 0.2);
  tick_at(3.0, 0.2);
  EXPECT_EQ(host_.counts["live_unreliable"], 1);
}

TEST_F(RecordingStopTest, TheClockShowsCapturedTimeNotWallTime) {
  start_with(constant(2.0, 0.2f));
  tick_at(3725.9, 0.2);
  EXPECT_EQ(page_.timer_label()->text(), "01:02:05");
}

}  // namespace
}  // namespace elvarin::ui

namespace elvarin::ui {
namespace {

// A disk that fills up on request: every write and fsync then fails as
// ENOSPC.
class FillingDisk final : public test_support::PassThroughJournalFileSystem {
 public:
  ssize_t write(int fd, const void* data, std::size_t size) override {
    if (full.load()) {
      errno = ENOSPC;
      return -1;
    }
    return real().write(fd, data, size);
  }
  int fsync(int fd) override {
    if (full.load()) {
      errno = ENOSPC;
      return -1;
    }
    return real().fsync(fd);
  }
  std::atomic<bool> full{false};
};

TEST_F(RecordingStopTest, AJournalThatFillsTheDiskStopsTheRecordingAndKeepsWhatWasWritten) {
  auto filling = std::make_shared<FillingDisk>();
  ports_owner_ = filling;
  FillingDisk& disk = *filling;
  audio::JournalManagerOptions options;
  options.minimum_free_bytes = 0;
  audio::JournalManagerPorts ports;
  ports.fs = &disk;
  configure = [](FakeCapturer& c) { c.start_samples = constant(2.0, 0.2f); };
  make_controller(options, ports);
  controller_->start_capture();
  ASSERT_TRUE(controller_->recording());
  const std::string recording_id = controller_->active_journal()->recording_id();

  disk.full = true;
  const audio::Samples more = constant(1.0, 0.2f);
  ASSERT_TRUE(wait_until([&] {
    try {
      capturer_->mic()->append(more);
    } catch (const core::Error&) {
      // Refused once the writer has failed.
    }
    return capturer_->mic()->storage_error().has_value();
  }));
  bool settled = false;
  QObject::connect(controller_.get(), &RecordingController::stop_settled, [&] { settled = true; });
  tick_at(3.0, 0.2);
  // A failing journal stops rather than pauses.
  EXPECT_FALSE(controller_->recording());
  EXPECT_FALSE(controller_->capture_interrupted());
  ASSERT_TRUE(wait_until([&] { return settled; }));

  EXPECT_EQ(controller_->capture_stop_outcome(), Outcome::kRecovery);
  EXPECT_EQ(status().toStdString(), RecordingController::kRecoveryStatus);
  EXPECT_EQ(error_text(),
            "Elvarin stopped transcribing because encrypted audio could not be safely finalized. The authenticated "
            "durable prefix was kept for recovery.");
  EXPECT_FALSE(page_.error_details()->text().isEmpty());
  EXPECT_EQ(host_.counts["reconcile"], 1);
  EXPECT_EQ(host_.recovery_offer_ms, 750);
  EXPECT_EQ(host_.counts["processing"], 0);
  EXPECT_FALSE(controller_->active_journal());
  EXPECT_TRUE(journal_exists(recording_id));
  ASSERT_FALSE(host_.toasts.empty());
  EXPECT_EQ(host_.toasts.back(), std::make_pair(status().toStdString(), 7000));
  // The capturer holds nothing of it for the next start.
  EXPECT_THROW(capturer_->mic()->length(), core::Error);
}

}  // namespace
}  // namespace elvarin::ui
