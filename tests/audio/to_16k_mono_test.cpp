// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/to_16k_mono.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "core/error.h"

namespace elvarin::audio {
namespace {

// Runs to_16k_mono over single values, whole blocks and tables, and checks the scaling, downmix,
// resampling and clipping of its result. Single values go in at 16000 Hz with one channel, so that
// neither a downmix nor a rate change blurs the value under test. Filter quality is measured
// against a computed sine, away from the block edges. Other properties, such as a table matching
// interleaved input or NaN acting as silence, are checked by comparing two conversions exactly,
// which needs no expected filter values.
template <class T>
float convert_one(T value) {
  const Samples out = to_16k_mono<T>(std::span<const T>(&value, 1), 16000, 1);
  EXPECT_EQ(out.size(), 1u);
  // NaN equals nothing, itself included, so an empty result also fails the caller's comparison
  // instead of being read out of bounds.
  return out.empty() ? std::numeric_limits<float>::quiet_NaN() : out[0];
}

struct ValueCase {
  std::string name;
  // A callable, because each row converts from its own sample type and one plain field could not
  // hold them all.
  std::function<float()> convert;
  float expected;
};

TEST(To16kMonoTest, EachSampleTypeIsScaledToTheCanonicalRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Signed integers are divided by 2^(bits - 1): -32768 gives exactly -1, while 32767 stops just
  // short of 1. Unsigned ones are first centred on their midpoint, so uint8 255 becomes (255 -
  // 128) / 128 = 127/128. Floating-point input keeps its scale and is only clipped, with NaN
  // turned into 0. The value 1e300 does not fit a float, yet it has to end as 1.
  const std::vector<ValueCase> cases = {
      {"int16 min is exactly -1", [] { return convert_one<std::int16_t>(-32768); }, -1.0f},
      {"int16 max divides by 32768", [] { return convert_one<std::int16_t>(32767); }, 32767.0f / 32768.0f},
      {"int8 min", [] { return convert_one<std::int8_t>(-128); }, -1.0f},
      {"int8 max", [] { return convert_one<std::int8_t>(127); }, 127.0f / 128.0f},
      {"int32 min", [] { return convert_one<std::int32_t>(std::numeric_limits<std::int32_t>::min()); }, -1.0f},
      {"int32 half", [] { return convert_one<std::int32_t>(1 << 30); }, 0.5f},
      {"int64 quarter", [] { return convert_one<std::int64_t>(std::int64_t{1} << 61); }, 0.25f},
      {"uint8 midpoint is silence", [] { return convert_one<std::uint8_t>(128); }, 0.0f},
      {"uint8 zero", [] { return convert_one<std::uint8_t>(0); }, -1.0f},
      {"uint8 max", [] { return convert_one<std::uint8_t>(255); }, 127.0f / 128.0f},
      {"uint16 midpoint", [] { return convert_one<std::uint16_t>(32768); }, 0.0f},
      {"uint32 zero", [] { return convert_one<std::uint32_t>(0); }, -1.0f},
      {"float unscaled", [] { return convert_one<float>(0.25f); }, 0.25f},
      {"double unscaled", [] { return convert_one<double>(-0.375); }, -0.375f},
      {"float above range clips", [] { return convert_one<float>(1.5f); }, 1.0f},
      {"double below range clips", [] { return convert_one<double>(-2.0); }, -1.0f},
      {"NaN becomes silence", [nan] { return convert_one<float>(nan); }, 0.0f},
      {"positive infinity clips", [inf] { return convert_one<double>(inf); }, 1.0f},
      {"negative infinity clips", [inf] { return convert_one<double>(-inf); }, -1.0f},
      {"double beyond float range clips", [] { return convert_one<double>(1e300); }, 1.0f},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.convert(), c.expected);
  }
}

struct CountCase {
  int rate;
  int channels;
  // Counted per channel: the interleaved input holds frames * channels values.
  std::size_t frames;
  std::size_t expected;
};
// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter;
// otherwise it would fall back to printing the raw bytes.
void PrintTo(const CountCase& c, std::ostream* out) {
  *out << c.rate << " Hz, " << c.channels << " channels, " << c.frames << " frames";
}

class To16kMonoCountTest : public testing::TestWithParam<CountCase> {};

TEST_P(To16kMonoCountTest, YieldsCeilOfFramesTimesUpOverDown) {
  const CountCase& c = GetParam();
  std::vector<std::int16_t> pcm(c.frames * static_cast<std::size_t>(c.channels), 1000);
  const Samples out = to_16k_mono<std::int16_t>(pcm, c.rate, c.channels);
  EXPECT_EQ(out.size(), c.expected);
}

// The ratio is 16000 / rate in lowest terms, and a partial output sample counts as a whole one.
// 44100 Hz gives 160/441, so 4410 frames make 1600. At 48000 Hz, 4801 / 3 = 1600.33 makes 1601,
// and at 11025 Hz, 1103 * 640 / 441 = 1600.73 makes 1601 as well. One frame still yields one
// sample.
INSTANTIATE_TEST_SUITE_P(DeviceRates, To16kMonoCountTest,
                         testing::Values(CountCase{44100, 2, 4410, 1600}, CountCase{48000, 2, 4800, 1600},
                                         CountCase{44100, 1, 4410, 1600}, CountCase{48000, 1, 4800, 1600},
                                         CountCase{48000, 2, 4801, 1601}, CountCase{48000, 1, 1, 1},
                                         CountCase{44100, 1, 1, 1}, CountCase{16000, 2, 1600, 1600},
                                         CountCase{8000, 1, 800, 1600}, CountCase{22050, 2, 2205, 1600},
                                         CountCase{32000, 1, 3200, 1600}, CountCase{96000, 2, 9600, 1600},
                                         CountCase{11025, 1, 1103, 1601}, CountCase{2000, 1, 256, 2048}));

struct ErrorCase {
  int rate;
  int channels;
  std::size_t length;
  std::string message;
};

TEST(To16kMonoTest, BadArgumentsFailWithTheirValueError) {
  // The rows also fix the order of the checks. {0, 0, 0} breaks both the rate and the channel
  // rule, and the rate message must win. {48000, -2, 0} shows that empty input does not excuse a
  // bad channel count.
  const std::vector<ErrorCase> cases = {
      {0, 1, 10, "src_rate must be positive"},
      {-48000, 1, 10, "src_rate must be positive"},
      {0, 0, 0, "src_rate must be positive"},
      {48000, 0, 10, "channels must be >= 1"},
      {48000, -2, 0, "channels must be >= 1"},
      {48000, 2, 3, "interleaved length 3 is not divisible by channels 2"},
      {44100, 4, 4410, "interleaved length 4410 is not divisible by channels 4"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.message);
    const std::vector<float> pcm(c.length, 0.1f);
    try {
      to_16k_mono<float>(pcm, c.rate, c.channels);
      ADD_FAILURE() << "no error";
    } catch (const core::ValueError& e) {
      EXPECT_EQ(e.type_token(), "ValueError");
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(To16kMonoTest, EmptyInputGivesEmptyOutputAtAnyRate) {
  const std::vector<std::int16_t> none;
  EXPECT_TRUE(to_16k_mono<std::int16_t>(none, 48000, 2).empty());
  EXPECT_TRUE(to_16k_mono<std::int16_t>(none, 16000, 1).empty());
  // Zero frames of two channels need zero values, so this table agrees with its shape and is empty
  // rather than malformed.
  EXPECT_TRUE(to_16k_mono(PcmTable<std::int16_t>{none, 0, 2}, 44100, 2).empty());
}

TEST(To16kMonoTest, ChannelsAreAveragedInSinglePrecisionInChannelOrder) {
  const std::vector<float> stereo = {0.5f, -0.25f, 1.0f, 1.0f};
  EXPECT_EQ(to_16k_mono<float>(stereo, 16000, 2), (Samples{0.125f, 1.0f}));

  const std::vector<float> three = {0.1f, 0.2f, 0.4f};
  // These values have no exact binary form, so the result can depend on the precision and the
  // order of the additions. The expectation repeats the sum from left to right in float with one
  // division at the end, and the comparison is exact.
  const float expected = ((0.1f + 0.2f) + 0.4f) / 3.0f;
  EXPECT_EQ(to_16k_mono<float>(three, 16000, 3), (Samples{expected}));
}

TEST(To16kMonoTest, TableLayoutsDownmixLikeInterleavedInput) {
  // Three frames of two channels.
  const std::vector<std::int16_t> interleaved = {100, 300, -200, 0, 32767, -32768};
  // The same three frames stored column by column: the first three values are channel 0, the last
  // three channel 1.
  const std::vector<std::int16_t> planar = {100, -200, 32767, 300, 0, -32768};
  const Samples expected = to_16k_mono<std::int16_t>(interleaved, 16000, 2);
  ASSERT_EQ(expected.size(), 3u);

  EXPECT_EQ(to_16k_mono(PcmTable<std::int16_t>{interleaved, 3, 2, TableLayout::kFrameMajor}, 16000, 2), expected);
  EXPECT_EQ(to_16k_mono(PcmTable<std::int16_t>{planar, 3, 2, TableLayout::kChannelMajor}, 16000, 2), expected);
  // One channel asked for, or one column given: the first column as it is.
  EXPECT_EQ(to_16k_mono(PcmTable<std::int16_t>{planar, 3, 2, TableLayout::kChannelMajor}, 16000, 1),
            (Samples{100.0f / 32768, -200.0f / 32768, 32767.0f / 32768}));
  // The table's own column count wins over the two channels asked for: six rows of one column give
  // six samples, not three averaged pairs.
  EXPECT_EQ(to_16k_mono(PcmTable<std::int16_t>{planar, 6, 1}, 16000, 2).size(), 6u);
}

TEST(To16kMonoTest, TableWhoseSizeDoesNotMatchItsShapeIsRefused) {
  // Five values cannot fill three frames of two channels, which need six.
  const std::vector<std::int16_t> values(5);
  EXPECT_THROW(to_16k_mono(PcmTable<std::int16_t>{values, 3, 2}, 16000, 2), core::ValueError);
}

std::vector<float> sine(int rate, double hz, double amplitude, std::size_t frames) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // The phase is computed from the frame index in double, so rounding errors do not build up
    // along the block.
    out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  }
  return out;
}

// Largest error against the ideal 16 kHz signal away from the block edges,
// where the zero signal outside the block makes its transient.
double interior_error(const Samples& out, double hz, double amplitude, std::size_t margin) {
  double worst = 0.0;
  // Written as a sum because out.size() - margin would wrap around for an output shorter than the
  // margin. With 1600 samples and a margin of 200, the positions 200 to 1399 are compared.
  for (std::size_t k = margin; k + margin < out.size(); ++k) {
    const double ideal = amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(k) / 16000.0);
    worst = std::max(worst, std::abs(out[k] - ideal));
  }
  return worst;
}

TEST(To16kMonoTest, PassBandSurvivesAndStopBandIsRejected) {
  for (const int rate : {44100, 48000, 96000, 8000, 22050}) {
    SCOPED_TRACE(rate);
    // A tenth of a second, which becomes 1600 output samples at each of these rates.
    const auto frames = static_cast<std::size_t>(rate / 10);
    const Samples tone = to_16k_mono<float>(sine(rate, 1000.0, 0.5, frames), rate, 1);
    EXPECT_LT(interior_error(tone, 1000.0, 0.5, 200), 1e-4);
    const Samples dc = to_16k_mono<float>(std::vector<float>(frames, 0.25f), rate, 1);
    // A constant must pass with a gain of one. The middle sample is used because the edges carry
    // the transient.
    EXPECT_NEAR(dc[dc.size() / 2], 0.25f, 1e-5);
  }
  // A 12 kHz tone needs a source rate above 24 kHz, so 8000 and 22050 cannot take part.
  for (const int rate : {44100, 48000}) {
    SCOPED_TRACE(rate);
    const auto frames = static_cast<std::size_t>(rate / 10);
    // Above 8 kHz nothing may alias into the 16 kHz result.
    const Samples aliased = to_16k_mono<float>(sine(rate, 12000.0, 1.0, frames), rate, 1);
    // With an amplitude of 0 the ideal signal is silence, so the error is the loudest leaked
    // sample. Without a filter the tone would fold to 16000 - 12000 = 4000 Hz.
    EXPECT_LT(interior_error(aliased, 0.0, 0.0, 200), 2e-5);
  }
}

TEST(To16kMonoTest, NonFiniteSamplesDoNotSpreadToTheirNeighbours) {
  std::vector<float> block = sine(48000, 440.0, 0.8, 4800);
  std::vector<float> silenced = block;
  // The second block holds what each bad sample must count as: 0 for NaN and 1 for positive
  // infinity. A NaN that reached the filter would turn each output sample computed from it into
  // NaN.
  block[2400] = std::numeric_limits<float>::quiet_NaN();
  silenced[2400] = 0.0f;
  block[100] = std::numeric_limits<float>::infinity();
  silenced[100] = 1.0f;
  const Samples out = to_16k_mono<float>(block, 48000, 1);
  for (const float v : out) {
    ASSERT_TRUE(std::isfinite(v));
    ASSERT_LE(std::abs(v), 1.0f);
  }
  EXPECT_EQ(out, to_16k_mono<float>(silenced, 48000, 1));
}

TEST(To16kMonoTest, OutOfRangeInputIsClippedAfterResampling) {
  const Samples out = to_16k_mono<float>(std::vector<float>(4800, 1.5f), 48000, 1);
  for (const float v : out) ASSERT_LE(std::abs(v), 1.0f);
  // Far from the edges the filtered constant stays near 1.5, so clipping the result gives exactly
  // 1.
  EXPECT_EQ(out[800], 1.0f);
}

TEST(To16kMonoTest, EachBlockIsResampledOnItsOwn) {
  const std::vector<float> first = sine(44100, 300.0, 0.7, 4410);
  const std::vector<float> second = sine(44100, 5000.0, 0.3, 4410);
  const Samples alone = to_16k_mono<float>(second, 44100, 1);
  // The result is dropped on purpose: this run only gives the converter different audio to
  // remember. If filter history survived the call, the next conversion would differ from the one
  // made before it.
  to_16k_mono<float>(first, 44100, 1);
  EXPECT_EQ(to_16k_mono<float>(second, 44100, 1), alone);
}

}  // namespace
}  // namespace elvarin::audio
