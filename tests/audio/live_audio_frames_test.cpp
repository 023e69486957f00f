// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/live_audio_frames.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/live_pcm.h"
#include "audio/ring_buffer.h"
#include "core/error.h"

namespace elvarin::audio {
namespace {

// A signal whose waits run a scripted step instead of blocking: the n-th
// wait (from 1) runs on_wait(n).
class ScriptedSignal final : public StopSignal {
 public:
  // The default does nothing, so a wait with no script returns at once and leaves the signal as it
  // was.
  std::function<void(int)> on_wait = [](int) {};
  int waits = 0;
  // Keeps the requested timeouts, as no real time passes that a test could measure.
  std::vector<Seconds> timeouts;

  // The count goes up before the script runs, so steps are numbered from 1. is_set() is read after
  // it, so a step that calls set() ends that same wait.
  bool wait_for(Seconds timeout) override {
    ++waits;
    timeouts.push_back(timeout);
    on_wait(waits);
    return is_set();
  }
};

// Passes the 16 kHz check and reports audio, then throws when that audio is copied, so the failure
// comes from next_frame() and not from the constructor.
class FailingBuffer final : public SampleBuffer {
 public:
  int sample_rate() const override { return 16000; }
  std::optional<Seconds> max_duration_seconds() const override { return std::nullopt; }
  void append(std::span<const float>) override {}
  bool limit_reached() const override { return false; }
  Samples read_all() const override { return {}; }
  Samples copy_range(std::int64_t, std::int64_t) const override {
    throw core::RuntimeError("The encrypted recording was discarded.");
  }
  Seconds duration_seconds() const override { return Seconds(0.1); }
  // One full frame, so a read is attempted although stop is not set.
  std::int64_t length() const override { return 1600; }
  void zero() override {}
};

// Each value depends on its absolute position, so ramp(3200, 4000, s) equals that slice of ramp(0,
// 4000, s). The pattern repeats every 1000 samples, not every 1600, so a frame taken from the
// wrong place does not match its neighbour.
Samples ramp(std::int64_t from, std::int64_t to, float scale) {
  Samples out;
  for (std::int64_t p = from; p < to; ++p) out.push_back(scale * static_cast<float>(p % 1000) / 1000.0f);
  return out;
}

// Returns only when next_frame() comes back empty, so the test must set stop first or have a
// scripted wait set it.
std::vector<PcmBytes> drain(LiveAudioFrames& frames) {
  std::vector<PcmBytes> out;
  while (auto frame = frames.next_frame()) out.push_back(std::move(*frame));
  return out;
}

class LiveAudioFramesTest : public testing::Test {
 protected:
  std::shared_ptr<RingBuffer> mic = std::make_shared<RingBuffer>();
  std::shared_ptr<RingBuffer> loopback = std::make_shared<RingBuffer>();
  std::shared_ptr<ScriptedSignal> stop = std::make_shared<ScriptedSignal>();
};

// Each case spoils one argument and keeps the others valid, so the message shows which check
// refused it.
TEST_F(LiveAudioFramesTest, ConstructionRefusesBadArguments) {
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string message;
  };
  const auto fast = std::make_shared<RingBuffer>(48000);
  const std::vector<Case> cases = {
      {"48 kHz microphone", [&] { LiveAudioFrames(fast, loopback, stop); },
       "Live transcription requires 16 kHz capture buffers."},
      {"48 kHz loopback", [&] { LiveAudioFrames(mic, fast, stop); },
       "Live transcription requires 16 kHz capture buffers."},
      {"zero frame", [&] { LiveAudioFrames(mic, loopback, stop, nullptr, 0, 0); },
       "Live frame and polling intervals must be positive."},
      {"zero poll", [&] { LiveAudioFrames(mic, loopback, stop, nullptr, 0, 1600, Seconds(0.0)); },
       "Live frame and polling intervals must be positive."},
      {"negative start", [&] { LiveAudioFrames(mic, loopback, stop, nullptr, -1); },
       "Live start sample must be nonnegative."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.make();
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const core::ValueError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

// 4000 samples split into 1600 + 1600 + 800, which at two bytes each gives 3200, 3200 and 1600
// bytes.
TEST_F(LiveAudioFramesTest, AfterStopTheRestDrainsWithAShortLastFrame) {
  mic->append(ramp(0, 4000, 1.0f));
  stop->set();
  LiveAudioFrames frames(mic, loopback, stop);
  const std::vector<PcmBytes> out = drain(frames);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].size(), 3200u);
  EXPECT_EQ(out[1].size(), 3200u);
  EXPECT_EQ(out[2].size(), 1600u);
  // The microphone alone goes out at full scale.
  EXPECT_EQ(out[2], pcm16le(ramp(3200, 4000, 1.0f)));
  EXPECT_FALSE(frames.next_frame().has_value());
  // With stop already set, the rest is read without a single poll.
  EXPECT_EQ(stop->waits, 0);
}

// A stream that is short but not empty still counts as present. At position 500 the result is
// (0.45 - 0.15) / 2 = 0.15; at position 900 loopback has ended and 0.81 becomes 0.405.
TEST_F(LiveAudioFramesTest, FrameMixesBothStreamsAndHalvesWhereOneLags) {
  mic->append(ramp(0, 1600, 0.9f));
  loopback->append(ramp(0, 800, -0.3f));
  stop->set();
  LiveAudioFrames frames(mic, loopback, stop);
  const auto frame = frames.next_frame();
  ASSERT_TRUE(frame.has_value());
  Samples expected = ramp(0, 1600, 0.9f);
  const Samples lagging = ramp(0, 800, -0.3f);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    expected[i] = clip_unit((expected[i] + (i < lagging.size() ? lagging[i] : 0.0f)) * 0.5f);
  }
  EXPECT_EQ(*frame, pcm16le(expected));
}

TEST_F(LiveAudioFramesTest, EverySamplePositionIsSentExactlyOnce) {
  // Both streams grow by uneven blocks between polls; stop after the 12th poll.
  stop->on_wait = [&](int n) {
    // length() is read before the append, so each block continues the ramp where the last one
    // ended.
    mic->append(ramp(mic->length(), mic->length() + 700, 0.5f));
    loopback->append(ramp(loopback->length(), loopback->length() + 700, -0.25f));
    if (n == 12) stop->set();
  };
  // Twelve polls of 700 give 8400 samples. From 300 on that leaves 8100, so five full frames and a
  // last one of 100 samples.
  LiveAudioFrames frames(mic, loopback, stop, nullptr, 300);
  const std::vector<PcmBytes> out = drain(frames);

  PcmBytes joined;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i + 1 < out.size()) {
      EXPECT_EQ(out[i].size(), 3200u) << "frame " << i;
    }
    joined.insert(joined.end(), out[i].begin(), out[i].end());
  }
  // Mixing the whole range at once must give the same bytes as mixing frame by frame; a gap, a
  // repeat or a swapped frame would show here.
  EXPECT_EQ(joined, pcm16le(mix_live_samples(mic->copy_range(300, mic->length()),
                                             loopback->copy_range(300, loopback->length()))));
  // No interval was passed, so this pins the default.
  EXPECT_EQ(stop->timeouts.front(), Seconds(0.04));
}

// Audio before the start position is never sent. The third poll brings the microphone to 4800,
// which is exactly one frame from 3200, and the fourth sets stop with nothing left. Loopback stays
// empty throughout, so the longer stream alone makes a frame ready.
TEST_F(LiveAudioFramesTest, StartBeyondTheAudioWaitsUntilTheBuffersPassIt) {
  mic->append(ramp(0, 1600, 1.0f));
  stop->on_wait = [&](int n) {
    if (n == 3) mic->append(ramp(1600, 4800, 1.0f));
    if (n == 4) stop->set();
  };
  LiveAudioFrames frames(mic, loopback, stop, nullptr, 3200);
  const auto first = frames.next_frame();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(stop->waits, 3);
  EXPECT_EQ(*first, pcm16le(ramp(3200, 4800, 1.0f)));
  EXPECT_FALSE(frames.next_frame().has_value());
}

// 2400 samples are still unread when abort is set; abort wins over the draining that stop allows,
// and the end is final.
TEST_F(LiveAudioFramesTest, AbortEndsWithoutDraining) {
  mic->append(ramp(0, 4000, 1.0f));
  stop->set();
  auto abort = std::make_shared<ScriptedSignal>();
  LiveAudioFrames frames(mic, loopback, stop, abort);
  ASSERT_TRUE(frames.next_frame().has_value());
  abort->set();
  EXPECT_FALSE(frames.next_frame().has_value());
  EXPECT_FALSE(frames.next_frame().has_value());
}

TEST_F(LiveAudioFramesTest, WaitIsOnTheAbortSignalWhenOneIsGiven) {
  auto abort = std::make_shared<ScriptedSignal>();
  // Captured by reference: a copy of the shared pointer inside its own callback would keep the
  // signal alive for good.
  abort->on_wait = [&](int) { abort->set(); };
  LiveAudioFrames frames(mic, loopback, stop, abort);
  EXPECT_FALSE(frames.next_frame().has_value());
  EXPECT_EQ(abort->waits, 1);
  EXPECT_EQ(stop->waits, 0);
}

// The error reaches the caller once. The second call returns empty instead of reading again, which
// would throw again with this buffer.
TEST_F(LiveAudioFramesTest, FailedReadPropagatesAndEndsTheFrames) {
  auto failing = std::make_shared<FailingBuffer>();
  LiveAudioFrames frames(failing, loopback, stop);
  EXPECT_THROW(frames.next_frame(), core::RuntimeError);
  EXPECT_FALSE(frames.next_frame().has_value());
}

}  // namespace
}  // namespace elvarin::audio
