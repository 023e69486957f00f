// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The dual-stream engine on the real Linux host, against the private sound
// server of tests/support/with_pulseaudio.sh: the microphone is its sine
// source, the system audio the monitor of its null sink.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture/default_capturer.h"
#include "audio/capture/journal_ports.h"
#include "audio/capture/linux_audio_host.h"
#include "audio/capture/wasapi_capturer.h"
#include "audio/journal/recording_journal_manager.h"
#include "audio/journal/recording_journal_session.h"
#include "core/error.h"
#include "security/in_memory_vault.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace elvarin::audio {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr double kSineHz = 660.0;  // the server's sine source
constexpr const char* kOutputChanged =
    "The default output device changed; transcribing was paused so Elvarin can switch to it.";

// The magnitude of one frequency over a span of 16 kHz samples.
double magnitude_at(const Samples& samples, std::size_t from, std::size_t to, double hz) {
  double re = 0.0;
  double im = 0.0;
  for (std::size_t i = from; i < to; ++i) {
    const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / TARGET_RATE;
    re += samples[i] * std::cos(phase);
    im -= samples[i] * std::sin(phase);
  }
  return std::hypot(re, im) / static_cast<double>(to - from);
}

double rms_of(const Samples& samples, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

int run(const std::string& command) { return std::system(command.c_str()); }

// The first line a command prints.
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

class PulseCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("ELVARIN_PULSE_TEST") == nullptr) GTEST_SKIP() << "needs tests/support/with_pulseaudio.sh";
    scratch_ = std::getenv("ELVARIN_PULSE_SCRATCH");
    speech_ = scratch_ + "/speech.wav";
    ASSERT_EQ(run("espeak-ng -w '" + speech_ +
                  "' 'Good morning everyone, thank you for joining the weekly planning call. "
                  "Let us go through the open items one by one before we close.'"),
              0);
  }

  // Plays the speech into the default sink until the thread is joined.
  std::thread play_speech() {
    return std::thread([file = speech_] { run("paplay '" + file + "' >/dev/null 2>&1"); });
  }

  std::string scratch_;
  std::string speech_;
};

TEST_F(PulseCaptureTest, RecordsTheMicrophoneAndTheSystemAudioApart) {
  WasapiCapturer capturer(make_linux_audio_host());
  capturer.start();
  std::thread player = play_speech();
  std::this_thread::sleep_for(seconds(3));
  EXPECT_EQ(capturer.interruption_reason(), std::nullopt);
  capturer.stop();
  player.join();

  const Samples mic = capturer.mic()->read_all();
  const Samples loopback = capturer.loopback()->read_all();
  // Three seconds at 16 kHz, give or take the streams' start-up and latency.
  for (const Samples* channel : {&mic, &loopback}) {
    EXPECT_GT(channel->size(), 2.5 * TARGET_RATE);
    EXPECT_LT(channel->size(), 3.5 * TARGET_RATE);
  }
  EXPECT_EQ(capturer.mic()->sample_rate(), TARGET_RATE);

  // The microphone carries the sine: it dominates every other frequency.
  ASSERT_GT(mic.size(), static_cast<std::size_t>(TARGET_RATE));
  const std::size_t from = mic.size() / 4;
  const std::size_t to = mic.size();
  const double sine = magnitude_at(mic, from, to, kSineHz);
  EXPECT_GT(sine, 0.05);
  for (const double other : {220.0, 440.0, 1000.0, 1500.0, 2500.0, 4000.0}) {
    SCOPED_TRACE(other);
    EXPECT_LT(magnitude_at(mic, from, to, other), sine / 20);
  }

  // The system audio carries the speech, not the sine.
  const double speech = rms_of(loopback, 0, loopback.size());
  EXPECT_GT(speech, 0.01);
  EXPECT_LT(magnitude_at(loopback, 0, loopback.size(), kSineHz), sine / 10);
  const std::size_t common = std::min(mic.size(), loopback.size());
  double difference = 0.0;
  for (std::size_t i = 0; i < common; ++i) difference = std::max<double>(difference, std::fabs(mic[i] - loopback[i]));
  EXPECT_GT(difference, 0.2);
}

TEST_F(PulseCaptureTest, FollowsTheDefaultSinkWhenItChanges) {
  WasapiCapturer capturer(make_linux_audio_host());
  capturer.start();
  const std::string module = output_of("pactl load-module module-null-sink sink_name=elvarin_second rate=48000");
  ASSERT_FALSE(module.empty());
  ASSERT_EQ(run("pactl set-default-sink elvarin_second"), 0);

  std::optional<std::string> reason;
  for (int poll = 0; poll < 40 && !reason; ++poll) {  // the window polls every 250 ms
    std::this_thread::sleep_for(milliseconds(250));
    reason = capturer.interruption_reason();
  }
  EXPECT_EQ(reason, kOutputChanged);

  // Resume opens the new default sink's monitor; the speech played there
  // now reaches the system-audio buffer.
  capturer.restart();
  // A sink that just appeared renders its first block late; play once its
  // monitor delivers.
  const std::int64_t resumed_at = capturer.loopback()->length();
  for (int wait = 0; wait < 50 && capturer.loopback()->length() == resumed_at; ++wait) {
    std::this_thread::sleep_for(milliseconds(100));
  }
  const std::int64_t before = capturer.loopback()->length();
  ASSERT_GT(before, resumed_at);
  std::thread player = play_speech();
  std::this_thread::sleep_for(seconds(2));
  EXPECT_EQ(capturer.interruption_reason(), std::nullopt);
  capturer.stop();
  player.join();
  run("pactl set-default-sink elvarin_null");
  run("pactl unload-module " + module);

  const Samples loopback = capturer.loopback()->read_all();
  ASSERT_GT(static_cast<std::int64_t>(loopback.size()), before + TARGET_RATE);
  EXPECT_GT(rms_of(loopback, static_cast<std::size_t>(before), loopback.size()), 0.01);
}

TEST_F(PulseCaptureTest, AVanishingOutputDeviceInterruptsTheCallAudio) {
  const std::string module = output_of("pactl load-module module-null-sink sink_name=elvarin_brief rate=48000");
  ASSERT_FALSE(module.empty());
  ASSERT_EQ(run("pactl set-default-sink elvarin_brief"), 0);
  WasapiCapturer capturer(make_linux_audio_host());
  capturer.start();
  ASSERT_EQ(run("pactl unload-module " + module), 0);
  run("pactl set-default-sink elvarin_null");
  std::optional<std::string> reason;
  for (int poll = 0; poll < 40 && !reason; ++poll) {
    std::this_thread::sleep_for(milliseconds(250));
    reason = capturer.interruption_reason();
  }
  EXPECT_EQ(reason, "The call audio stream was interrupted.");
  capturer.stop();
  EXPECT_FALSE(capturer.running());
}

// The state letter of a process ('T' while stopped by a signal).
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() ? text[end + 2] : '?';
}

// The sound server stops answering (SIGSTOP) while a recording runs: the
// health check, Stop and the choice of a capturer each come back with their
// bounded answer while the server is still stopped, and the journal behind
// the buffers seals.
TEST_F(PulseCaptureTest, AHungSoundServerNeverHoldsTheCaller) {
  const char* pid_text = std::getenv("ELVARIN_PULSE_SERVER_PID");
  ASSERT_NE(pid_text, nullptr);
  const pid_t server = static_cast<pid_t>(std::stol(pid_text));
  test_support::TempDir folder;
  security::InMemoryVault vault;
  auto manager = std::make_shared<RecordingJournalManager>(folder.path(), vault);
  auto journal = manager->create_session(NewRecording{"rec-hung", "meet-hung", "acct", "https://svc",
                                                      "2026-03-05T14:07:00Z", "windows-wasapi", true, 7200.0});
  // The capture clock moves only when the test says, so the next health
  // check is due exactly when the server has stopped.
  test_support::FakeMonotonicClock clock;
  WasapiCapturer capturer(make_linux_audio_host(), MAX_RECORDING_SECONDS, clock);
  capturer.replace_buffers(journal->mic(), journal->loopback(), std::make_shared<SessionCaptureJournal>(journal));
  capturer.start();
  for (int wait = 0; wait < 50 && journal->mic()->length() == 0; ++wait) std::this_thread::sleep_for(milliseconds(100));
  ASSERT_GT(journal->mic()->length(), 0);

  ASSERT_EQ(::kill(server, SIGSTOP), 0);
  clock.advance(milliseconds(2500));  // past the device-check interval, short of a stall
  struct Outcome {
    std::optional<std::string> reason;
    bool running = true;
    std::string default_kind;
    char server_state = '?';
  };
  std::promise<Outcome> promise;
  std::future<Outcome> done = promise.get_future();
  std::thread caller([&] {
    Outcome outcome;
    outcome.reason = capturer.interruption_reason();
    capturer.stop();
    outcome.running = capturer.running();
    journal->seal();
    outcome.default_kind = std::string(make_default_capturer()->source_kind());
    outcome.server_state = process_state(server);
    promise.set_value(std::move(outcome));
  });
  // Generous next to the bounds; the unbounded calls waited over a minute.
  const bool returned = done.wait_for(seconds(30)) == std::future_status::ready;
  ::kill(server, SIGCONT);
  caller.join();
  ASSERT_TRUE(returned) << "a capture call waited for the stopped server";
  const Outcome outcome = done.get();
  EXPECT_EQ(outcome.server_state, 'T') << "everything returned while the server was stopped";
  EXPECT_NE(outcome.reason, kOutputChanged) << "a late answer is no evidence of a change";
  EXPECT_FALSE(outcome.running);
  EXPECT_EQ(outcome.default_kind, "mic-only");
  EXPECT_EQ(manager->read_manifest("rec-hung")["state"], "sealed");
}

// No sound server at all: no system audio is offered, and the engine
// refuses to start rather than record silence.
TEST_F(PulseCaptureTest, NoSoundServerMeansNoSystemAudio) {
  const char* saved = std::getenv("PULSE_SERVER");
  const std::string kept = saved != nullptr ? saved : "";
  ::setenv("PULSE_SERVER", "unix:/nonexistent/elvarin-no-server", 1);
  auto host = make_linux_audio_host();
  EXPECT_FALSE(system_audio_available(*host));
  WasapiCapturer capturer(host);
  try {
    capturer.start();
    ADD_FAILURE() << "started without a sound server";
  } catch (const core::RuntimeError& error) {
    EXPECT_TRUE(error.message() == "WASAPI host API is not available" ||
                error.message() == "No default input (microphone) device available" ||
                error.message() == "The microphone stream could not be opened.")
        << error.message();
  }
  EXPECT_FALSE(capturer.running());
  EXPECT_EQ(capturer.interruption_reason(), "Audio capture stopped unexpectedly.");
  if (saved != nullptr) {
    ::setenv("PULSE_SERVER", kept.c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
}

}  // namespace
}  // namespace elvarin::audio
