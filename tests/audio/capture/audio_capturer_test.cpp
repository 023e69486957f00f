// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/capture/audio_capturer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/capture/null_capturer.h"
#include "audio/ring_buffer.h"
#include "core/error.h"
#include "support/raised.h"

namespace elvarin::audio {
namespace {

using test_support::raised;

// Tests how capture buffers are owned, locked and handed over, using NullCapturer, which is fed
// samples by injection. While a capturer runs, its buffer slots can't be replaced or released.
// Once it is stopped, CapturedAudio::take_from moves the buffers out and leaves both slots on the
// shared DetachedBuffers instance until replace_buffers provides new ones. Recovered audio takes
// another route, through a facade asked for its buffers on access. The ramp helper supplies
// samples rising by 0.001 and repeating every 100, so a test can recognise a position in the
// audio.
Samples ramp(std::size_t n, float from = 0.1f) {
  Samples out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = from + 0.001f * static_cast<float>(i % 100);
  return out;
}

// A recovery facade that counts how often its buffers were reached.
class CountingFacade final : public RecoveredAudio {
 public:
  std::shared_ptr<SampleBuffer> mic() const override {
    ++reads;
    return buffer;
  }
  std::shared_ptr<SampleBuffer> loopback() const override {
    ++reads;
    return buffer;
  }
  std::string source_kind() const override { return "windows-wasapi"; }
  bool is_recovery_retry() const override { return true; }
  void stop() override { ++stops; }
  std::optional<std::string> recording_id() const override { return "rec-7"; }

  // Both mic() and loopback() return this one buffer; the tests count accesses and don't compare
  // channels.
  std::shared_ptr<SampleBuffer> buffer = std::make_shared<RingBuffer>();
  // Mutable because the const accessors have to count; one counter covers both channels.
  mutable int reads = 0;
  int stops = 0;
};

// Its id differs from the facade's "rec-7", so a test can tell which source a recording id came
// from.
class JournalStub final : public CaptureJournal {
 public:
  std::optional<std::string> recording_id() const override { return "rec-3"; }
  void note_capture_diagnostics(const CaptureCounters&) override {}
};

TEST(CaptureFunctionsTest, RmsAndBlockSize) {
  // An empty block gives zero rather than a division by its length.
  EXPECT_EQ(rms({}), 0.0);
  const std::vector<float> block = {0.5f, -0.5f, 0.5f, -0.5f};
  // Each square is 0.25, so the mean is 0.25 and its root 0.5; the signs don't cancel out.
  EXPECT_DOUBLE_EQ(rms(block), 0.5);
  EXPECT_EQ(frames_for(48000), 4800);
  EXPECT_EQ(frames_for(16000), 1600);
  // The rates above give a tenth of their value. A tenth of 2000 would be 200, but 256 comes back,
  // so small rates get a larger block.
  EXPECT_EQ(frames_for(2000), 256);
}

TEST(AudioCapturerTest, SlotsCannotChangeWhileRecording) {
  NullCapturer capturer;
  const auto mic = capturer.mic();
  const auto loopback = capturer.loopback();
  capturer.start();
  const std::vector<std::function<void()>> changes = {
      [&] { capturer.replace_buffers(std::make_shared<RingBuffer>(), std::make_shared<RingBuffer>()); },
      [&] { capturer.release_buffers(); },
  };
  // The pointers are compared after each refusal, because a rejected change must leave both slots
  // as they were, not half replaced.
  for (const auto& change : changes) {
    EXPECT_EQ(raised<core::RuntimeError>(change)->message(), "Capture buffers cannot be replaced while recording.");
    EXPECT_EQ(capturer.mic(), mic);
    EXPECT_EQ(capturer.loopback(), loopback);
  }
}

TEST(AudioCapturerTest, ReleasedSlotsRefuseEveryBufferOperationButStopStillWorks) {
  NullCapturer capturer;
  capturer.release_buffers();
  const auto detached = capturer.mic();
  EXPECT_EQ(detached, capturer.loopback());
  EXPECT_EQ(detached, DetachedBuffers::instance());
  // Each of these must throw instead of returning empty audio, so using a released capturer can't
  // look like a silent recording.
  const std::vector<std::function<void()>> operations = {
      [&] { detached->duration_seconds(); }, [&] { detached->length(); },
      [&] { detached->read_all(); },         [&] { detached->copy_range(0, 0); },
      [&] { detached->append(ramp(4)); },    [&] { detached->zero(); },
      [&] { detached->sample_rate(); },      [&] { detached->remaining_queue_samples(); },
  };
  for (const auto& operation : operations) {
    EXPECT_EQ(raised<core::RuntimeError>(operation)->message(),
              "Capture buffers were released; call replace_buffers before recording.");
  }
  // The exception among the buffer calls: asking for a storage error answers with none instead of
  // throwing.
  EXPECT_EQ(detached->storage_error(), std::nullopt);
  // The slot holds a SampleBuffer pointer, so the cast is needed to reach printed_form(); it is
  // valid because the pointer was compared with the DetachedBuffers instance above.
  EXPECT_EQ(static_cast<DetachedBuffers&>(*detached).printed_form(), "<detached capture buffers>");
  capturer.stop();
  EXPECT_EQ(capturer.journal(), nullptr);
  // Provisioning again makes it usable.
  capturer.replace_buffers(std::make_shared<RingBuffer>(), std::make_shared<RingBuffer>());
  EXPECT_EQ(capturer.mic()->length(), 0);
}

TEST(AudioCapturerTest, TakeFromHandsOverTheBuffersAndLeavesTheCapturerEmpty) {
  NullCapturer capturer;
  auto mic = std::make_shared<RingBuffer>();
  auto loopback = std::make_shared<RingBuffer>();
  auto journal = std::make_shared<JournalStub>();
  capturer.replace_buffers(mic, loopback, journal);
  // Injection works before start(), so the 160 samples are in the buffer before the hand-off.
  capturer.inject_mic<float>(ramp(160));

  // The hand-off follows the same rule as the other slot changes: it is refused while recording,
  // and the capturer keeps its buffers.
  capturer.start();
  EXPECT_EQ(raised<core::RuntimeError>([&] { CapturedAudio::take_from(capturer, journal); })->message(),
            "Capture buffers cannot be replaced while recording.");
  EXPECT_EQ(capturer.mic(), mic);
  capturer.stop();

  CapturedAudio taken = CapturedAudio::take_from(capturer, journal);
  // The same buffer objects change hands, without a copy of the samples.
  EXPECT_EQ(taken.mic(), mic);
  EXPECT_EQ(taken.loopback(), loopback);
  EXPECT_EQ(taken.source_kind(), "null");
  EXPECT_FALSE(taken.is_recovery_retry());
  EXPECT_EQ(taken.recording_id(), "rec-3");
  EXPECT_EQ(taken.journal(), journal);
  EXPECT_EQ(taken.mic()->length(), 160);
  taken.stop();  // nothing: the device was stopped before the hand-off
  EXPECT_EQ(capturer.mic(), DetachedBuffers::instance());
  // A later recording cannot reach the audio the pipeline still holds.
  capturer.replace_buffers(std::make_shared<RingBuffer>(), std::make_shared<RingBuffer>());
  // Emptying the new microphone buffer must not touch the one taken earlier, which still has its
  // 160 samples.
  capturer.mic()->zero();
  EXPECT_EQ(taken.mic()->length(), 160);

  // The journal is optional, and without one there is no recording id.
  const CapturedAudio without_journal = CapturedAudio::take_from(capturer);
  EXPECT_EQ(without_journal.recording_id(), std::nullopt);
}

TEST(AudioCapturerTest, FromRecoveredReachesTheFacadeOnlyOnAccess) {
  auto facade = std::make_shared<CountingFacade>();
  CapturedAudio recovered = CapturedAudio::from_recovered(facade);
  // Wrapping the facade must not fetch a buffer yet; asking for the id and the retry flag below
  // doesn't need one either.
  EXPECT_EQ(facade->reads, 0);
  EXPECT_EQ(recovered.recording_id(), "rec-7");
  EXPECT_TRUE(recovered.is_recovery_retry());
  EXPECT_EQ(recovered.recovered(), facade);
  // The facade is the journal too, so a keep step knows there is one to keep.
  EXPECT_EQ(recovered.journal(), facade);
  recovered.mic();
  recovered.loopback();
  recovered.mic();
  EXPECT_EQ(facade->reads, 3);  // never cached
  // Here stop() is passed on to the facade, whereas after take_from it has nothing left to do.
  recovered.stop();
  EXPECT_EQ(facade->stops, 1);
}

TEST(AudioCapturerTest, RamBuffersNeverReportAStorageInterruption) {
  NullCapturer capturer;
  // Starting is needed, since a capturer that isn't running reports an interruption of its own.
  capturer.start();
  capturer.inject_mic<float>(ramp(1600));
  EXPECT_EQ(capturer.interruption_reason(), std::nullopt);
}

TEST(AudioCapturerTest, RestartKeepsTheSamplesAndAppendsDirectlyAfterThem) {
  NullCapturer capturer;
  capturer.start();
  capturer.inject_mic<float>(ramp(100, 0.1f));
  capturer.restart();
  capturer.inject_mic<float>(ramp(50, -0.2f));
  const Samples all = capturer.mic()->read_all();
  // ASSERT rather than EXPECT, because the indexing below would run past the end if samples were
  // missing.
  ASSERT_EQ(all.size(), 150u);
  // The last sample of the first ramp, 0.1 plus 99 steps of 0.001. The next one jumps to -0.2, so
  // the join lies exactly at index 100, with no gap or overlap.
  EXPECT_FLOAT_EQ(all[99], 0.1f + 0.099f);
  EXPECT_FLOAT_EQ(all[100], -0.2f);
  EXPECT_TRUE(capturer.running());
}

TEST(NullCapturerTest, InterruptionFollowsRunningAndInjectionConverts) {
  NullCapturer capturer;
  EXPECT_EQ(capturer.source_kind(), "null");
  // A capturer that was never started reports the same reason as one that has stopped.
  EXPECT_EQ(capturer.interruption_reason(), "Audio capture stopped unexpectedly.");
  capturer.start();
  capturer.start();  // never refused
  EXPECT_EQ(capturer.interruption_reason(), std::nullopt);
  capturer.stop();
  EXPECT_EQ(capturer.interruption_reason(), "Audio capture stopped unexpectedly.");

  // n frames of 48 kHz 16-bit stereo give ceil(n / 3) samples at 16 kHz.
  for (const std::size_t frames : {std::size_t{4800}, std::size_t{4801}, std::size_t{2}}) {
    SCOPED_TRACE(frames);
    // Buffers keep their samples between injections, so reusing one capturer would add up the
    // lengths.
    NullCapturer fresh;
    // Two interleaved values per frame, all nonzero so that the loopback level rises above zero.
    std::vector<short> stereo(frames * 2, 8192);
    fresh.inject_loopback<short>(stereo, 48000, 2);
    // Adding 2 before the integer division rounds up: 4800 frames give 1600 samples, 4801 give
    // 1601, and 2 give 1.
    EXPECT_EQ(fresh.loopback()->length(), static_cast<std::int64_t>((frames + 2) / 3));
    EXPECT_GT(fresh.levels().loopback, 0.0);
    EXPECT_EQ(fresh.levels().mic, 0.0);
  }
  NullCapturer empty;
  // An empty injection is accepted and adds nothing.
  empty.inject_mic<float>(std::vector<float>{});
  EXPECT_EQ(empty.mic()->length(), 0);
}

TEST(NullCapturerTest, BuffersFollowTheGivenRateAndCap) {
  // The first argument sets the sample rate and the second the longest duration in seconds; one
  // check reads the microphone buffer, the other the loopback buffer.
  NullCapturer capturer(8000, 1.0);
  EXPECT_EQ(capturer.mic()->sample_rate(), 8000);
  EXPECT_EQ(capturer.loopback()->max_duration_seconds(), Seconds(1.0));
}

}  // namespace
}  // namespace elvarin::audio
