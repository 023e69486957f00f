// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/capture/wasapi_capturer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture/default_capturer.h"
#include "audio/capture/mic_only_capturer.h"
#include "audio/capture/native_block.h"
#include "audio/journal/journal_errors.h"
#include "audio/ring_buffer.h"
#include "fake_audio_host.h"
#include "support/fake_clock.h"
#include "support/raised.h"

namespace elvarin::audio {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test_support::raised;

// Compared as a whole with what interruption_reason returns, so a change in the wording fails
// these tests.
constexpr const char* kOutputChanged =
    "The default output device changed; transcribing was paused so Elvarin can switch to it.";
constexpr const char* kMicrophoneChanged =
    "The default microphone changed; transcribing was paused so Elvarin can switch to it.";

// A RAM buffer that reports queue room as a journal channel does, and can
// fail its appends the way a journal that cannot keep up does.
class QueueBuffer final : public SampleBuffer {
 public:
  // The room is a fixed answer that does not shrink as samples are appended, so the expected gap
  // fill can be worked out by hand.
  explicit QueueBuffer(std::int64_t room) : room_(room) {}
  int sample_rate() const override { return 16000; }
  std::optional<Seconds> max_duration_seconds() const override { return std::nullopt; }
  void append(std::span<const float> samples) override {
    // Thrown before the RAM buffer is touched, so a failed append leaves the length as it was.
    if (fail) throw RecordingStorageError("The recording could not be written to disk.");
    ram_.append(samples);
  }
  bool limit_reached() const override { return false; }
  Samples read_all() const override { return ram_.read_all(); }
  Samples copy_range(std::int64_t start, std::int64_t end) const override { return ram_.copy_range(start, end); }
  Seconds duration_seconds() const override { return ram_.duration_seconds(); }
  std::int64_t length() const override { return ram_.length(); }
  void zero() override { ram_.zero(); }
  // Independent of fail: a test can report a storage error while appends still work, or fail an
  // append with no error stored.
  std::optional<std::string> storage_error() const override { return storage; }
  std::optional<std::int64_t> remaining_queue_samples() const override { return room_; }

  bool fail = false;
  std::optional<std::string> storage;

 private:
  std::int64_t room_;
  RingBuffer ram_;
};

// Keeps the reports in order of arrival, so a test can check how many there were as well as what
// they said.
class RecordingJournal final : public CaptureJournal {
 public:
  std::optional<std::string> recording_id() const override { return "rec-1"; }
  void note_capture_diagnostics(const CaptureCounters& counters) override { noted.push_back(counters); }
  std::vector<CaptureCounters> noted;
};

class WasapiCapturerTest : public ::testing::Test {
 protected:
  WasapiCapturerTest() : host(std::make_shared<FakeAudioHost>()), capturer(host, MAX_RECORDING_SECONDS, clock) {}

  // One 100 ms block of 48 kHz 16-bit mono at a constant value.
  static std::vector<std::byte> block(short value = 1000) { return int16_bytes(std::vector<short>(4800, value)); }

  // The capturer opens the microphone first and the loopback second. These two helpers name the
  // streams of the first start; after a restart the live ones are 2 and 3.
  FakeAudioHost::Stream& mic_stream() { return *host->stream(0); }
  FakeAudioHost::Stream& loopback_stream() { return *host->stream(1); }

  std::shared_ptr<FakeAudioHost> host;
  test_support::FakeMonotonicClock clock;
  // Declared last, so host and clock exist before the capturer is built from them and outlive it
  // when the test ends.
  WasapiCapturer capturer;
};

TEST(NativeBlockTest, PackedTwentyFourBitDecodesAndScalesLikeThirtyTwoBit) {
  // Three bytes make a sample, low byte first, and become the top bits of a 32-bit value. FF FF 7F
  // is 0x7FFFFF and turns into 0x7FFFFF00; 00 00 80 is 0x800000 and turns into 0x80000000, the
  // smallest int.
  const std::vector<std::byte> bytes = {
      std::byte{0xFF}, std::byte{0xFF}, std::byte{0x7F}, std::byte{0x00},
      std::byte{0x00}, std::byte{0x80}, std::byte{0x01}};  // one trailing byte, ignored
  const auto decoded = decode_packed_24(bytes);
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[0], 2147483392);  // 2^31 - 256
  // Written as a subtraction because 2147483648 does not fit an int.
  EXPECT_EQ(decoded[1], -2147483647 - 1);
  // The source is already 16 kHz mono, so this shows the scaling alone: (2^31 - 256) / 2^31 is 1 -
  // 2^-23.
  const Samples converted = convert_native_block(bytes, SampleFormat::kInt24, 16000, 1);
  ASSERT_EQ(converted.size(), 2u);
  EXPECT_EQ(converted[0], 1.0f - std::ldexp(1.0f, -23));
  EXPECT_EQ(converted[1], -1.0f);
  // Two bytes are less than one sample, so nothing comes out.
  EXPECT_TRUE(decode_packed_24(std::vector<std::byte>(2)).empty());
}

TEST(NativeBlockTest, FormatFromWidthAndSilentLengthRoundHalfToEven) {
  // Width 8 is treated like width 4, and a width of 0 falls back to 16-bit.
  EXPECT_EQ(format_from_width(8), SampleFormat::kFloat32);
  EXPECT_EQ(format_from_width(4), SampleFormat::kFloat32);
  EXPECT_EQ(format_from_width(3), SampleFormat::kInt24);
  EXPECT_EQ(format_from_width(2), SampleFormat::kInt16);
  EXPECT_EQ(format_from_width(1), SampleFormat::kInt8);
  EXPECT_EQ(format_from_width(0), SampleFormat::kInt16);
  // The length at 16 kHz: 4800 * 16000 / 48000 is 1600.
  EXPECT_EQ(silent_block_length(4800, 48000), 1600u);
  EXPECT_EQ(silent_block_length(3, 32000), 2u);  // 1.5 -> 2
  EXPECT_EQ(silent_block_length(5, 32000), 2u);  // 2.5 -> 2
  EXPECT_EQ(silent_block_length(7, 32000), 4u);  // 3.5 -> 4
  // 16000 / 44100 is about 0.36, so a single frame rounds down to no sample.
  EXPECT_EQ(silent_block_length(1, 44100), 0u);
}

TEST(DeviceDiscoveryTest, LoopbackEndpointPrefersTheMonitorOfTheDefaultRenderDevice) {
  FakeAudioHost host;
  host.host_api = LoopbackHostApi{7, "sink1"};
  // The wrong endpoint is listed first on purpose: "sink10.monitor" also contains "sink1", so a
  // plain substring search would take index 1.
  host.endpoints = {{1, "sink10.monitor", 44100, 2, std::nullopt, 3, "sink10"},
                    {2, "sink1.monitor", 48000, 2, std::nullopt, std::nullopt, "sink1"}};
  auto session = host.open_session();
  const DeviceInfo exact = find_default_loopback_device(*session);
  EXPECT_EQ(exact.index, 2);
  EXPECT_EQ(exact.sample_format, SampleFormat::kFloat32);  // no width reported
  // The endpoint names no host API of its own, so the 7 of the default host API is used. The
  // endpoints further down bring their own 9, which is kept.
  EXPECT_EQ(exact.host_api, 7);
  EXPECT_TRUE(exact.is_loopback);

  // Without monitor names the first substring match wins, else the first listed.
  host.endpoints = {{1, "Headset", 44100, 2, 9, 3, std::nullopt}, {2, "sink1 loopback", 48000, 2, 9, 2, std::nullopt}};
  EXPECT_EQ(find_default_loopback_device(*session).index, 2);
  // A name that matches neither endpoint, which leads to the first one listed.
  host.host_api = LoopbackHostApi{7, "Elsewhere"};
  const DeviceInfo first = find_default_loopback_device(*session);
  EXPECT_EQ(first.index, 1);
  EXPECT_EQ(first.sample_format, SampleFormat::kInt24);
  EXPECT_EQ(first.host_api, 9);
}

TEST_F(WasapiCapturerTest, StartOpensBothStreamsInTheirNativeFormat) {
  // A device reporting no channels must still be opened with one.
  host->input->channels = 0;
  capturer.start();
  EXPECT_TRUE(capturer.running());
  EXPECT_EQ(mic_stream().request.format, SampleFormat::kInt16);
  EXPECT_EQ(mic_stream().request.channels, 1);
  // 100 ms at the device's 48000 Hz.
  EXPECT_EQ(mic_stream().request.frames_per_buffer, 4800);
  EXPECT_EQ(loopback_stream().request.device.index, 3);
  // The endpoint's sample width of 4 bytes gives the float format.
  EXPECT_EQ(loopback_stream().request.format, SampleFormat::kFloat32);
  EXPECT_TRUE(mic_stream().started && loopback_stream().started);
  EXPECT_EQ(capturer.interruption_reason(), std::nullopt);
  EXPECT_EQ(raised<core::RuntimeError>([&] { capturer.start(); })->message(), "WasapiCapturer is already running");
  EXPECT_TRUE(capturer.running());
  EXPECT_EQ(host->open_streams(), 2);
}

TEST_F(WasapiCapturerTest, EveryStartFailureLeavesNothingOpen) {
  struct Case {
    std::string name;
    std::function<void(FakeAudioHost&)> script;
    std::string message;
  };
  // The last case is the one with a stream to clean up: the microphone is open as number 0 when
  // the loopback open, number 1, fails. The other cases fail before any open.
  const std::vector<Case> cases = {
      {"library", [](FakeAudioHost& h) { h.library_missing = true; }, kCaptureLibraryMissing},
      {"no server", [](FakeAudioHost& h) { h.host_api.reset(); }, "WASAPI host API is not available"},
      {"no monitor", [](FakeAudioHost& h) { h.endpoints.clear(); },
       "No WASAPI loopback endpoint found for the default render device"},
      {"no input", [](FakeAudioHost& h) { h.input.reset(); }, "No default input (microphone) device available"},
      {"loopback open", [](FakeAudioHost& h) { h.fail_open_at = 1; }, "open failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = std::make_shared<FakeAudioHost>();
    c.script(*fresh);
    WasapiCapturer subject(fresh, MAX_RECORDING_SECONDS, clock);
    EXPECT_EQ(raised<core::RuntimeError>([&] { subject.start(); })->message(), c.message);
    EXPECT_FALSE(subject.running());
    EXPECT_EQ(fresh->open_streams(), 0);
    EXPECT_EQ(fresh->sessions_open, 0);
    // A capturer whose start failed reports an interruption instead of nothing.
    EXPECT_EQ(subject.interruption_reason(), "Audio capture stopped unexpectedly.");
  }
}

TEST_F(WasapiCapturerTest, StopDuringAnOpenCancelsTheStart) {
  // The window's cancellation thread stops while start opens a device; the
  // fake runs it inline at the moment of each open.
  for (int cancel_at : {0, 1}) {
    // 0 cancels while the microphone opens, 1 while the loopback opens with the microphone already
    // there to be closed.
    SCOPED_TRACE(cancel_at);
    auto fresh = std::make_shared<FakeAudioHost>();
    auto subject = std::make_shared<WasapiCapturer>(fresh, MAX_RECORDING_SECONDS, clock);
    std::thread stopper;
    std::atomic<bool> stopping{false};
    fresh->on_open = [&](int number) {
      if (number != cancel_at) return;
      stopper = std::thread([subject, &stopping] {
        // Set before the call, as stop does not return until start gives up its lock. The flag
        // therefore shows only that stop is about to run, which is why the hook also sleeps before
        // letting the open go on.
        stopping.store(true);
        subject->stop();
      });
      while (!stopping.load()) std::this_thread::yield();
      // stop counts the cancellation before it waits for the lock start holds.
      std::this_thread::sleep_for(milliseconds(50));
    };
    // The open itself succeeds in the fake, so the exception comes from start noticing the
    // cancellation afterwards.
    EXPECT_EQ(raised<core::RuntimeError>([&] { subject->start(); })->message(), WasapiCapturer::kStartCancelled);
    // The thread must be joined before the round ends, since destroying a joinable std::thread
    // ends the process. It also makes sure stop is done before the state is checked.
    stopper.join();
    EXPECT_FALSE(subject->running());
    EXPECT_EQ(fresh->open_streams(), 0);
    EXPECT_EQ(fresh->sessions_open, 0);
  }
}

TEST_F(WasapiCapturerTest, CallbackConvertsAppendsAndStoresLevels) {
  capturer.start();
  // 16384 / 32768 is the level of 0.5 expected below, and 4800 frames at 48 kHz become 1600
  // samples at 16 kHz.
  ASSERT_TRUE(mic_stream().deliver(block(16384), 4800));
  EXPECT_EQ(capturer.mic()->length(), 1600);
  EXPECT_NEAR(capturer.levels().mic, 0.5, 1e-3);
  EXPECT_EQ(capturer.levels().loopback, 0.0);
  // An empty block of 4800 frames at 48 kHz is 1600 samples of silence.
  clock.advance(milliseconds(100));
  ASSERT_TRUE(loopback_stream().deliver({}, 4800));
  EXPECT_EQ(capturer.loopback()->length(), 1600);
  EXPECT_EQ(capturer.levels().loopback, 0.0);
}

TEST_F(WasapiCapturerTest, GapFillIntoRamFillsTheWholeDeficit) {
  capturer.start();
  ASSERT_TRUE(mic_stream().deliver(block(), 4800));
  clock.advance(milliseconds(100));
  ASSERT_TRUE(mic_stream().deliver(block(), 4800));
  // One second late: a deficit of 16000 before the block.
  clock.advance(milliseconds(1100));
  // 1200 ms after the first block 19200 samples are due and 3200 are written, which leaves the
  // 16000.
  ASSERT_TRUE(mic_stream().deliver(block(), 4800));
  const Samples all = capturer.mic()->read_all();
  ASSERT_EQ(all.size(), 3200u + 16000u + 1600u);
  // The zeros take up indices 3200 to 19199, in front of the late block, so that block keeps its
  // true place in time.
  EXPECT_EQ(all[3200], 0.0f);
  EXPECT_EQ(all[3200 + 15999], 0.0f);
  EXPECT_NE(all[3200 + 16000], 0.0f);
  EXPECT_EQ(capturer.dropped_gap_samples(), 0);
  // The lateness counted once: the next block on time adds no more zeros.
  clock.advance(milliseconds(100));
  // Now 1300 ms have passed: 20800 samples are due and 20800 are written, so the deficit is zero.
  ASSERT_TRUE(mic_stream().deliver(block(), 4800));
  EXPECT_EQ(capturer.mic()->length(), 3200 + 16000 + 3200);
}

TEST_F(WasapiCapturerTest, GapFillThresholdAndJournalQueueRoom) {
  struct Case {
    std::string name;
    std::optional<std::int64_t> room;
    milliseconds late;  // beyond the block's own 100 ms
    std::int64_t zeros;
    std::int64_t dropped;
  };
  const std::vector<Case> cases = {
      // 1600 + 8000 expected, 1600 written: exactly 8000 is not filled.
      {"exactly half a second", std::nullopt, milliseconds(500), 0, 0},
      {"just over", std::nullopt, milliseconds(501), 8016, 0},
      // min(16000, 5000 - (1600 + 1600)) = 1800 zeros; the rest is dropped.
      {"journal room", 5000, milliseconds(1000), 1800, 16000 - 1800},
      {"no room", 1000, milliseconds(1000), 0, 16000},
  };
  // The cases share the fixture's clock, which runs on from one to the next. That does no harm, as
  // each capturer is new and measures elapsed time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = std::make_shared<FakeAudioHost>();
    WasapiCapturer subject(fresh, MAX_RECORDING_SECONDS, clock);
    if (c.room) subject.replace_buffers(std::make_shared<QueueBuffer>(*c.room), std::make_shared<RingBuffer>());
    subject.start();
    auto& mic = *fresh->stream(0);
    ASSERT_TRUE(mic.deliver(block(), 4800));
    // At 501 ms late, 601 ms have passed: 9616 samples are due, 1600 are written, and the 8016
    // missing exceed the limit of 8000. With room for 1000 the two blocks alone need 3200, so no
    // zeros fit and all 16000 are dropped.
    clock.advance(milliseconds(100) + c.late);
    ASSERT_TRUE(mic.deliver(block(), 4800));
    // 3200 are the two blocks themselves, which are written even when there is no room for zeros.
    EXPECT_EQ(subject.mic()->length(), 3200 + c.zeros);
    EXPECT_EQ(subject.dropped_gap_samples(), c.dropped);
  }
}

TEST_F(WasapiCapturerTest, GapCounterStartsAtZeroForEachNewRecording) {
  // With no queue room the whole gap is counted as dropped: 17600 due less 1600 written gives the
  // 16000 below.
  capturer.replace_buffers(std::make_shared<QueueBuffer>(0), std::make_shared<RingBuffer>());
  capturer.start();
  ASSERT_TRUE(mic_stream().deliver(block(), 4800));
  clock.advance(milliseconds(1100));
  ASSERT_TRUE(mic_stream().deliver(block(), 4800));
  ASSERT_EQ(capturer.dropped_gap_samples(), 16000);
  // Resume is the same recording: the count stays.
  capturer.restart();
  EXPECT_EQ(capturer.dropped_gap_samples(), 16000);
  capturer.stop();
  EXPECT_EQ(capturer.diagnostic_info(), (CaptureCounters{{"dropped_gap_samples", 16000}}));

  // The next recording's buffers start the count again, so its live-caption
  // clock is not marked unreliable by the last one's gaps.
  capturer.replace_buffers(std::make_shared<RingBuffer>(), std::make_shared<RingBuffer>());
  // Replacing the buffers is what resets the count. The restart above kept the buffers and
  // therefore the count.
  EXPECT_EQ(capturer.dropped_gap_samples(), 0);
  capturer.stop();
  EXPECT_EQ(capturer.diagnostic_info(), (CaptureCounters{{"dropped_gap_samples", 0}}));
}

TEST_F(WasapiCapturerTest, StopReportsCountersToTheJournalOncePerSlot) {
  auto journal = std::make_shared<RecordingJournal>();
  capturer.replace_buffers(std::make_shared<RingBuffer>(), std::make_shared<RingBuffer>(), journal);
  capturer.stop();  // never started
  capturer.stop();
  // Two stops with two slots each make four reports. Stop reports even when nothing was started,
  // and a second stop reports again.
  ASSERT_EQ(journal->noted.size(), 4u);
  EXPECT_EQ(journal->noted[0], (CaptureCounters{{"dropped_gap_samples", 0}}));
}

TEST_F(WasapiCapturerTest, RestartAppendsAfterWhatIsThereWithoutFillingThePause) {
  capturer.start();
  ASSERT_TRUE(mic_stream().deliver(block(), 4800));
  capturer.stop();
  // Filling this pause would add 480000 zeros. The size of 3200 below shows that a new start
  // measures time afresh.
  clock.advance(seconds(30));
  capturer.start();
  // The second start opened its own pair, so its microphone is stream 2.
  auto& resumed = *host->stream(2);
  ASSERT_TRUE(resumed.deliver(block(2000), 4800));
  const Samples all = capturer.mic()->read_all();
  ASSERT_EQ(all.size(), 3200u);
  // Index 1600 is the first sample of the resumed block, directly after the first recording's
  // 1600.
  EXPECT_NE(all[1600], 0.0f);
}

TEST_F(WasapiCapturerTest, CallbackFailuresAbortTheStreamWithTheirSentence) {
  auto failing = std::make_shared<QueueBuffer>(100000);
  capturer.replace_buffers(failing, std::make_shared<RingBuffer>());
  capturer.start();
  // Switched on after start, so the failure happens inside the callback.
  failing->fail = true;
  EXPECT_FALSE(mic_stream().deliver(block(), 4800));
  // The storage error's own text is passed on, not a general sentence about the stream.
  EXPECT_EQ(capturer.interruption_reason(), "The recording could not be written to disk.");
  capturer.stop();

  // A block the converter refuses (a source rate of zero) is any other failure.
  host->endpoints[0].sample_rate = 0;
  capturer.replace_buffers(std::make_shared<RingBuffer>(), std::make_shared<RingBuffer>());
  capturer.start();
  EXPECT_EQ(capturer.interruption_reason(), std::nullopt);
  // Stream 3 is the loopback of the second start. 32 bytes are 4 frames of 2 float channels, so
  // the block's size is right and the rate is what gets refused.
  EXPECT_FALSE(host->stream(3)->deliver(std::vector<std::byte>(32), 4));
  EXPECT_EQ(capturer.interruption_reason(), "The call-audio stream stopped unexpectedly.");
  // start clears the stored failure.
  capturer.stop();
  host->endpoints[0].sample_rate = 48000;
  capturer.start();
  EXPECT_EQ(capturer.interruption_reason(), std::nullopt);
}

TEST_F(WasapiCapturerTest, StorageErrorWinsOverEveryDeviceMessage) {
  auto journal_mic = std::make_shared<QueueBuffer>(100000);
  capturer.replace_buffers(journal_mic, std::make_shared<RingBuffer>());
  capturer.start();
  // The microphone is made to fail as well, so two reasons compete and the order between them is
  // tested.
  mic_stream().active = false;
  journal_mic->storage = "The disk is full.";
  EXPECT_EQ(capturer.interruption_reason(), "The disk is full.");
}

TEST_F(WasapiCapturerTest, StreamStatesGiveTheirSentences) {
  capturer.start();
  loopback_stream().active = false;
  EXPECT_EQ(capturer.interruption_reason(), "The call audio stream was interrupted.");
  // The loopback is still inactive here, so this also shows that the microphone is judged first. A
  // question that throws gets its own sentence and does not escape to the caller.
  mic_stream().ask_fails = true;
  EXPECT_EQ(capturer.interruption_reason(), "Elvarin couldn't verify the microphone stream.");
  mic_stream().ask_fails = false;
  mic_stream().active = false;
  EXPECT_EQ(capturer.interruption_reason(), "The microphone stream was interrupted.");
}

TEST_F(WasapiCapturerTest, AStreamThatDeliversNothingCountsAsInterrupted) {
  capturer.start();
  clock.advance(milliseconds(100));
  ASSERT_TRUE(mic_stream().deliver(block(), 4800));
  ASSERT_TRUE(loopback_stream().deliver({}, 4800));
  // The loopback last delivered 2 s ago, which is still accepted; after the next step it is 4 s,
  // which is not. The microphone is fed each time so that it cannot be the stale one.
  clock.advance(seconds(2));
  ASSERT_TRUE(mic_stream().deliver(block(), 4800));
  EXPECT_EQ(capturer.interruption_reason(), std::nullopt);
  // The system audio goes quiet for good while its stream still says active.
  clock.advance(seconds(2));
  ASSERT_TRUE(mic_stream().deliver(block(), 4800));
  EXPECT_EQ(capturer.interruption_reason(), "The call audio stream was interrupted.");
}

TEST_F(WasapiCapturerTest, DefaultDeviceChangesAreCheckedEveryTwoSeconds) {
  // Feeds both streams, so a stalled stream cannot give its sentence before the device check is
  // reached. The empty loopback block counts as a delivery of silence.
  const auto keep_streams_fresh = [&] {
    ASSERT_TRUE(mic_stream().deliver(block(), 4800));
    ASSERT_TRUE(loopback_stream().deliver({}, 4800));
  };
  capturer.start();
  // The opened stream is untouched; the host simply gives the new name the next time it is asked
  // for the default input.
  host->input->name = "USB Microphone";
  clock.advance(milliseconds(1900));
  keep_streams_fresh();
  EXPECT_EQ(capturer.interruption_reason(), std::nullopt);  // too soon to ask
  // Brings the time since start to exactly 2 s, at which the check is due.
  clock.advance(milliseconds(100));
  keep_streams_fresh();
  EXPECT_EQ(capturer.interruption_reason(), kMicrophoneChanged);
  EXPECT_EQ(capturer.interruption_reason(), std::nullopt);  // checked just now

  // Both changed: only the output device is reported.
  host->host_api->default_output_name = "Headphones";
  // The new output needs its own monitor in the list, or the lookup would not find the loopback
  // device that belongs to it.
  host->endpoints.push_back({4, "Headphones.monitor", 48000, 2, 7, 4, "Headphones"});
  clock.advance(seconds(2));
  keep_streams_fresh();
  EXPECT_EQ(capturer.interruption_reason(), kOutputChanged);

  // A failed query is no change.
  host->endpoint_query_fails = true;
  clock.advance(seconds(2));
  keep_streams_fresh();
  EXPECT_EQ(capturer.interruption_reason(), std::nullopt);

  // Resume opens the then-current defaults and the sentence goes.
  host->endpoint_query_fails = false;
  capturer.restart();
  // The loopback is opened last, so back() is the new headphones' monitor.
  EXPECT_EQ(host->streams.back()->request.device.index, 4);
  clock.advance(seconds(2));
  // The restart opened streams 2 and 3. The helper above would feed the closed ones, 0 and 1.
  ASSERT_TRUE(host->stream(2)->deliver(block(), 4800));
  ASSERT_TRUE(host->stream(3)->deliver({}, 4800));
  EXPECT_EQ(capturer.interruption_reason(), std::nullopt);
}

TEST(MicOnlyCapturerTest, RecordsTheMicrophoneAloneAndReportsItsSentences) {
  auto host = std::make_shared<FakeAudioHost>();
  // The dual-stream engine cannot start in this state, so a successful start shows that the
  // loopback side is not needed.
  host->host_api.reset();  // no system audio at all
  MicOnlyCapturer capturer(host);
  EXPECT_EQ(capturer.source_kind(), "mic-only");
  EXPECT_EQ(capturer.interruption_reason(), "Microphone capture stopped unexpectedly.");
  capturer.start();
  ASSERT_EQ(host->streams.size(), 1u);
  auto& stream = *host->stream(0);
  // Float is requested even though the device reports 16-bit samples, unlike the dual-stream
  // engine, which opens the native format.
  EXPECT_EQ(stream.request.format, SampleFormat::kFloat32);
  EXPECT_EQ(stream.request.channels, 1);
  EXPECT_EQ(raised<core::RuntimeError>([&] { capturer.start(); })->message(), "MicOnlyCapturer is already running");

  std::vector<float> half(4800, 0.5f);
  std::vector<std::byte> bytes(half.size() * sizeof(float));
  // Copies the floats byte for byte, as the stream was opened with float samples; 0.5 is then the
  // level itself.
  std::memcpy(bytes.data(), half.data(), bytes.size());
  ASSERT_TRUE(stream.deliver(bytes, 4800));
  EXPECT_EQ(capturer.mic()->length(), 1600);
  EXPECT_NEAR(capturer.levels().mic, 0.5, 1e-3);
  EXPECT_EQ(capturer.levels().loopback, 0.0);
  EXPECT_EQ(capturer.loopback()->length(), 0);
  EXPECT_EQ(capturer.interruption_reason(), std::nullopt);

  // The stream ends on its own.
  stream.active = false;
  EXPECT_EQ(capturer.interruption_reason(), "The microphone stream was interrupted.");
  // The fake does not call this by itself. Once it has run, the interruption sticks: setting
  // active to true again does not clear the sentence.
  stream.finished();
  stream.active = true;
  EXPECT_EQ(capturer.interruption_reason(), "The microphone stream was interrupted.");
  capturer.stop();
  EXPECT_EQ(capturer.levels().mic, 0.0);
  EXPECT_EQ(host->open_streams(), 0);

  // A journal that cannot keep up aborts the stream with its own text.
  auto failing = std::make_shared<QueueBuffer>(100000);
  capturer.replace_buffers(failing, std::make_shared<RingBuffer>());
  capturer.start();
  failing->fail = true;
  // The second start opened a new stream, so the live one is number 1.
  EXPECT_FALSE(host->stream(1)->deliver(bytes, 4800));
  EXPECT_EQ(capturer.interruption_reason(), "The recording could not be written to disk.");
}

TEST(MicOnlyCapturerTest, StartFailuresLeaveItStopped) {
  struct Case {
    const char* name;
    std::function<void(FakeAudioHost&)> script;
    const char* message;
  };
  // The first two cases fail at different steps, opening the session and asking for the input
  // device, but must give the same microphone text in place of the general one thrown by the fake.
  const std::vector<Case> cases = {
      {"no library at the session", [](FakeAudioHost& h) { h.library_missing = true; }, kMicrophoneLibraryMissing},
      // PortAudio loads at the first device question: still the microphone's library.
      {"no library at the first device question", [](FakeAudioHost& h) { h.input_library_missing = true; },
       kMicrophoneLibraryMissing},
      {"no input", [](FakeAudioHost& h) { h.input.reset(); }, "No default input (microphone) device available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = std::make_shared<FakeAudioHost>();
    c.script(*host);
    MicOnlyCapturer capturer(host);
    EXPECT_EQ(raised<core::RuntimeError>([&] { capturer.start(); })->message(), c.message);
    EXPECT_FALSE(capturer.running());
    // In the later two cases the session was already open when start failed, so this checks that
    // it was closed again.
    EXPECT_EQ(host->sessions_open, 0);
  }
}

TEST(DefaultCapturerTest, TakesTheDualStreamEngineOnlyWhenSystemAudioExists) {
  struct Case {
    std::string name;
    std::function<void(FakeAudioHost&)> script;
    std::string kind;
  };
  // The first script changes nothing, as the fake's defaults already include a monitor. A missing
  // library must lead to the microphone alone, not to an exception.
  const std::vector<Case> cases = {
      {"monitor present", [](FakeAudioHost&) {}, "windows-wasapi"},
      {"no monitor", [](FakeAudioHost& h) { h.endpoints.clear(); }, "mic-only"},
      {"no server", [](FakeAudioHost& h) { h.host_api.reset(); }, "mic-only"},
      {"no library", [](FakeAudioHost& h) { h.library_missing = true; }, "mic-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = std::make_shared<FakeAudioHost>();
    c.script(*host);
    const auto capturer = make_default_capturer(host);
    EXPECT_EQ(capturer->source_kind(), c.kind);
    EXPECT_FALSE(capturer->running());
    // Choosing may ask the host about its devices, but it must open no stream and leave no session
    // behind.
    EXPECT_TRUE(host->streams.empty());
    EXPECT_EQ(host->sessions_open, 0);
  }
}

}  // namespace
}  // namespace elvarin::audio
