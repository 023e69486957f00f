// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/capture/macos_capturer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "fake_audio_host.h"
#include "support/raised.h"

namespace elvarin::audio {
namespace {

using std::chrono::milliseconds;
using test_support::raised;

// The path comes from a build definition. What the helper at that path does is chosen by
// use_script through an environment variable.
constexpr const char* kHelper = ELVARIN_FAKE_SYSTEM_AUDIO_HELPER;

// The real launcher, keeping every helper it started for the test to check.
// A start may launch on another thread than the test's.
class KeepingLauncher final : public SystemAudioHelperLauncher {
 public:
  std::shared_ptr<SystemAudioHelperProcess> launch(const std::string& path) noexcept override {
    auto process = real_->launch(path);
    {
      // The lock covers the list alone, not the launch, so launched() is not held up while a
      // process starts.
      std::lock_guard lock(mutex_);
      launched_.push_back(process);
    }
    changed_.notify_all();
    return process;
  }
  std::vector<std::shared_ptr<SystemAudioHelperProcess>> launched() const {
    // Returns a copy, so the caller can go through it without the lock while another launch adds
    // to the list.
    std::lock_guard lock(mutex_);
    return launched_;
  }
  // Whether a helper was launched within a generous bound.
  bool wait_for_launch() {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so a launch that came before this call is not
    // missed.
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !launched_.empty(); });
  }

 private:
  std::shared_ptr<SystemAudioHelperLauncher> real_ = make_posix_system_audio_launcher();
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<SystemAudioHelperProcess>> launched_;
};

// Short waits, so a silent helper fails in a moment.
MacOSHelperTimings quick() {
  MacOSHelperTimings timings;
  // Far shorter than the prompt timeout, so a helper that shows a prompt outlives this limit only
  // if the wait is extended.
  timings.ready_timeout = Seconds(0.3);
  timings.permission_prompt_timeout = Seconds(5.0);
  timings.graceful_stop = Seconds(0.3);
  timings.stop_timeout = Seconds(1.0);
  return timings;
}

class MacOSCapturerTest : public ::testing::Test {
 protected:
  // The variable belongs to the whole process, so it must be set before start. The last argument
  // lets a later script replace an earlier one within a test; TearDown removes it for the next
  // test.
  void use_script(const char* script) { ::setenv("ELVARIN_FAKE_HELPER_SCRIPT", script, 1); }
  void TearDown() override { ::unsetenv("ELVARIN_FAKE_HELPER_SCRIPT"); }

  std::unique_ptr<MacOSCapturer> make(MacOSHelperTimings timings = quick()) {
    return std::make_unique<MacOSCapturer>(host, kHelper, launcher, timings);
  }
  // Polls (as the window does) until `done` or about 5 s have passed.
  template <class Done>
  static bool eventually(Done done) {
    // 200 rounds of 25 ms make the 5 s. The last check after the loop catches a change during the
    // final sleep.
    for (int i = 0; i < 200; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(milliseconds(25));
    }
    return done();
  }

  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
  std::shared_ptr<KeepingLauncher> launcher = std::make_shared<KeepingLauncher>();
};

TEST_F(MacOSCapturerTest, APromptExtendsTheWaitAndTheWaitingTextIsSentOnce) {
  use_script("prompt-then-ready");
  auto capturer = make();
  std::vector<std::string> statuses;
  capturer->start([&](const std::string& text) { statuses.push_back(text); });
  EXPECT_EQ(statuses, std::vector<std::string>{"Waiting for you to allow screen and system audio recording…"});
  EXPECT_EQ(capturer->source_kind(), "macos-dual");
  EXPECT_TRUE(capturer->running());
  EXPECT_EQ(host->streams.size(), 1u);  // the microphone opened after the helper was ready
  // Polled because the audio comes from another process at its own pace.
  EXPECT_TRUE(eventually([&] { return capturer->loopback()->length() >= 3200; }));
  EXPECT_NEAR(capturer->levels().loopback, 0.25, 1e-6);
  EXPECT_EQ(capturer->interruption_reason(), std::nullopt);
  // The refused second start must leave the running capture alone; the stop below still finds its
  // helper and ends it.
  EXPECT_EQ(raised<core::RuntimeError>([&] { capturer->start(); })->message(), "MacOSCapturer is already running");
  capturer->stop();
  EXPECT_TRUE(launcher->launched().at(0)->exited());
  EXPECT_EQ(capturer->levels().loopback, 0.0);
  EXPECT_EQ(host->open_streams(), 0);
}

TEST_F(MacOSCapturerTest, EveryHelperFailureEndsStartBeforeTheMicrophoneOpens) {
  struct Case {
    const char* script;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"silent", MacOSCapturer::kPermissionText},       {"garbage", MacOSCapturer::kPermissionText},
      {"unsupported", MacOSCapturer::kUnsupportedText}, {"required", MacOSCapturer::kPermissionText},
      {"half-line", MacOSCapturer::kPermissionText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    use_script(c.script);
    // The capturer is new in each round, but host and launcher are shared. back() is therefore
    // this round's helper, and the empty stream list covers the earlier rounds too.
    auto capturer = make();
    EXPECT_EQ(raised<core::RuntimeError>([&] { capturer->start(); })->message(), c.message);
    EXPECT_FALSE(capturer->running());
    EXPECT_TRUE(host->streams.empty());
    // Guards back(), which must not be called on an empty list.
    ASSERT_FALSE(launcher->launched().empty());
    EXPECT_TRUE(launcher->launched().back()->exited());  // no helper left running
    EXPECT_EQ(capturer->interruption_reason(), "Microphone capture stopped unexpectedly.");
  }
}

TEST_F(MacOSCapturerTest, AMissingHelperIsRefusedBeforeLaunch) {
  MacOSCapturer capturer(host, "/nonexistent/ElvarinSystemAudio", launcher, quick());
  EXPECT_EQ(raised<core::RuntimeError>([&] { capturer.start(); })->message(),
            "The signed macOS system-audio helper is unavailable.");
  // An empty list shows that the path was checked before the launcher was asked.
  EXPECT_TRUE(launcher->launched().empty());
}

TEST_F(MacOSCapturerTest, ASampleSplitAcrossReadsIsJoined) {
  use_script("split-sample");
  auto capturer = make();
  capturer->start();
  ASSERT_TRUE(eventually([&] { return capturer->loopback()->length() == 2; }));
  const Samples samples = capturer->loopback()->read_all();
  // -32767 is 0x8001, sent as the bytes 01 80. Joining the halves wrongly would change the value
  // or the count of two.
  EXPECT_EQ(samples[0], -32767.0f / 32768.0f);
  EXPECT_EQ(samples[1], 0.0f);
  capturer->stop();
}

TEST_F(MacOSCapturerTest, AHelperThatExitsWhileRecordingInterruptsAndKeepsTheAudio) {
  use_script("crash");
  auto capturer = make();
  capturer->start();
  ASSERT_TRUE(eventually([&] { return capturer->interruption_reason().has_value(); }));
  EXPECT_EQ(capturer->interruption_reason(), "The call-audio stream was interrupted.");
  // Checked before and after stop: neither the interruption nor the stop may discard what was
  // recorded.
  EXPECT_GT(capturer->loopback()->length(), 0);
  capturer->stop();
  EXPECT_GT(capturer->loopback()->length(), 0);
}

TEST_F(MacOSCapturerTest, AHelperThatIgnoresTheTerminateRequestIsKilled) {
  use_script("deaf");
  auto capturer = make();
  capturer->start();
  capturer->stop();
  // The helper has to be gone by the time stop returns, hence no polling here.
  EXPECT_TRUE(launcher->launched().at(0)->exited());
  EXPECT_FALSE(capturer->running());
}

TEST_F(MacOSCapturerTest, StopDuringTheMarkerWaitFailsTheStartAndLeavesNoHelper) {
  use_script("silent");
  MacOSHelperTimings patient = quick();
  // With the 0.3 s of quick() the start could time out by itself with the same text, and the test
  // would show nothing about stop.
  patient.ready_timeout = Seconds(30.0);
  auto capturer = make(patient);
  std::optional<std::string> failure;
  // start blocks until the marker arrives, so it needs its own thread. The exception is caught
  // there because one leaving a thread function ends the process; failure is read after the join,
  // so the two threads do not race on it.
  std::thread starter([&] {
    try {
      capturer->start();
    } catch (const core::RuntimeError& error) {
      failure = error.message();
    }
  });
  // Makes sure that stop meets a start which already has a helper to wait for.
  ASSERT_TRUE(launcher->wait_for_launch());
  capturer->stop();
  starter.join();
  EXPECT_EQ(failure, std::string(MacOSCapturer::kPermissionText));
  EXPECT_TRUE(launcher->launched().at(0)->exited());
  EXPECT_FALSE(capturer->running());
  EXPECT_TRUE(host->streams.empty());
}

TEST(MacOSHelperPathTest, PackagedAndSourceTreeLocations) {
  EXPECT_EQ(macos_system_audio_helper_path(true, "/Applications/Elvarin.app/Contents/Resources", "/ignored"),
            "/Applications/Elvarin.app/Contents/Resources/ElvarinSystemAudio");
  // The source-tree path is found two levels above the given folder: /src/elvarin/app/audio leads
  // to /src/elvarin, then macos/build/native.
  EXPECT_EQ(macos_system_audio_helper_path(false, "/ignored", "/src/elvarin/app/audio"),
            "/src/elvarin/macos/build/native/ElvarinSystemAudio");
}

}  // namespace
}  // namespace elvarin::audio
