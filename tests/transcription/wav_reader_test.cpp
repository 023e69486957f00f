// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "transcription/wav_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "audio/ring_buffer.h"
#include "core/error.h"
#include "transcription_test_support.h"

namespace elvarin::transcription {
namespace {

// The whole file written the plain way, one sample at a time, for the
// ranges to be checked against.
std::string reference_wav(const std::vector<float>& mic, const std::vector<float>* loopback, int rate = 16000) {
  // A null loopback means mono. An empty loopback vector is still a second channel, filled with
  // silence.
  const int channels = loopback != nullptr ? 2 : 1;
  const std::size_t frames = loopback != nullptr ? std::max(mic.size(), loopback->size()) : mic.size();
  // Two bytes per sample: 3 frames of 2 channels give 12 bytes of data.
  const std::uint32_t data = static_cast<std::uint32_t>(frames * channels * 2);
  std::string out;
  // Both integer writers put the low byte first, whatever the byte order of the host.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
  };
  auto sample = [&](float v) {
    long value = 0;
    // A NaN or infinity leaves value at 0. Other input is clipped to -1..1 before scaling, so the
    // result fits 16 bits. lrint follows the current rounding mode, by default half to even: 0.5 *
    // 32767 is 16383.5 and becomes 16384.
    if (std::isfinite(v)) value = std::lrint(std::fmax(-1.0, std::fmin(1.0, static_cast<double>(v))) * 32767.0);
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(value)));
  };
  out += "RIFF";
  // The RIFF size leaves out its own tag and size field, 8 of the 44 header bytes, hence 36 plus
  // the data.
  u32(36 + data);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(channels * 2);
  u16(16);
  out += "data";
  u32(data);
  for (std::size_t i = 0; i < frames; ++i) {
    // Samples are interleaved, microphone first. A channel that has run out writes zeros up to the
    // longer one's end.
    sample(i < mic.size() ? mic[i] : 0.0f);
    if (loopback != nullptr) sample(i < loopback->size() ? (*loopback)[i] : 0.0f);
  }
  return out;
}

// The frequency is in radians per second at 16000 samples per second, so a caller that wants 440
// Hz passes 2 * pi * 440.
std::vector<float> tone(std::size_t samples, double frequency, double level) {
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<float>(level * std::sin(frequency * i / 16000.0));
  return out;
}

std::string bytes_of(const api::AudioBuffer& buffer) { return *buffer; }

TEST(WavHeader, TwoFramesOfTwoChannels) {
  const std::vector<float> two(2, 0.0f);
  const std::string file = wav_bytes(two, std::span<const float>(two));
  const unsigned char expected[] = {0x52, 0x49, 0x46, 0x46, 0x2c, 0x00, 0x00, 0x00, 0x57, 0x41, 0x56,
                                    0x45, 0x66, 0x6d, 0x74, 0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00,
                                    0x02, 0x00, 0x80, 0x3e, 0x00, 0x00, 0x00, 0xfa, 0x00, 0x00, 0x04,
                                    0x00, 0x10, 0x00, 0x64, 0x61, 0x74, 0x61, 0x08, 0x00, 0x00, 0x00};
  // The 44 header bytes are followed by 2 frames * 2 channels * 2 bytes = 8 bytes of samples.
  ASSERT_EQ(file.size(), 52u);
  EXPECT_EQ(file.substr(0, 44), std::string(reinterpret_cast<const char*>(expected), 44));
}

TEST(WavSamples, ConversionClipsRoundsHalfToEvenAndSilencesNonFinite) {
  struct Case {
    float in;
    std::int16_t out;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The scale is 32767 on both sides of zero, so -1.0 gives -32767 and not -32768. 0.25 scales to
  // 8191.75 and -0.75 to -24575.25, which shows rounding to the nearest value and not truncation.
  const Case cases[] = {{1.0f, 32767},   {-1.0f, -32767}, {2.0f, 32767}, {-3.0f, -32767},
                        {NAN, 0},        {inf, 0},        {-inf, 0},     {0.5f, 16384},
                        {-0.5f, -16384}, {0.0f, 0},       {0.25f, 8192}, {-0.75f, -24575}};
  for (const Case& c : cases) EXPECT_EQ(pcm16_sample(c.in), c.out) << c.in;
}

TEST(WavLayout, ShorterChannelIsPaddedWithSilence) {
  const std::vector<float> mic{0.25f, 0.5f, 0.75f};
  const std::vector<float> loopback{-0.25f};
  const std::string file = wav_bytes(mic, std::span<const float>(loopback));
  EXPECT_EQ(file, reference_wav(mic, &loopback));
  ASSERT_EQ(file.size(), 44u + 12u);
  // A stereo frame takes 4 bytes, so the second frame starts at data byte 4 and its loopback
  // sample at 6; the third frame's loopback sample is at 10.
  EXPECT_EQ(file.substr(44 + 6, 2), std::string(2, '\0'));   // frame 2, channel 1
  EXPECT_EQ(file.substr(44 + 10, 2), std::string(2, '\0'));  // frame 3, channel 1
}

TEST(WavLayout, TwoChannelsWithAnEmptyLoopbackCarryASilentChannel) {
  const std::vector<float> mic{0.5f, -0.5f};
  const std::vector<float> none;
  // A loopback length of 0, unlike no length at all, asks for two channels. Its reader throws, so
  // the test fails if the silent channel is ever fetched.
  Pcm16WavReader reader(
      2, 0, [&](std::int64_t s, std::int64_t e) { return audio::Samples(mic.begin() + s, mic.begin() + e); },
      [](std::int64_t, std::int64_t) -> audio::Samples { throw std::logic_error("not read"); });
  EXPECT_EQ(reader.channels(), 2);
  EXPECT_EQ(bytes_of(reader.read(0, static_cast<std::int64_t>(reader.size_bytes()))), reference_wav(mic, &none));
}

// Long enough that a chunk spans more than one encoding block, with the
// loopback ending first and mid-file.
struct Recording {
  // 150001 stereo frames make 600004 data bytes. The loopback stops at frame 70003, so a single
  // read can go from two live channels to a padded one.
  std::vector<float> mic = tone(150001, 2 * M_PI * 440, 0.6);
  std::vector<float> loopback = tone(70003, 2 * M_PI * 310, 0.9);
  bool stereo = true;
  std::string reference() const { return reference_wav(mic, stereo ? &loopback : nullptr); }
  // The sample readers hold references to this object's vectors, so the returned reader must not
  // outlive the Recording, nor may the vectors be resized while it is in use.
  Pcm16WavReader reader() const {
    auto from = [](const std::vector<float>& v) {
      return [&v](std::int64_t s, std::int64_t e) { return audio::Samples(v.begin() + s, v.begin() + e); };
    };
    // Mono is asked for by passing no loopback length and no loopback reader.
    return stereo ? Pcm16WavReader(static_cast<std::int64_t>(mic.size()), static_cast<std::int64_t>(loopback.size()),
                                   from(mic), from(loopback))
                  : Pcm16WavReader(static_cast<std::int64_t>(mic.size()), std::nullopt, from(mic));
  }
};

struct PieceCase {
  const char* name;
  std::int64_t piece;
  bool stereo;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const PieceCase& c, std::ostream* out) { *out << c.name; }

class WavPieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(WavPieces, JoinedPiecesEqualTheWholeFile) {
  Recording recording;
  recording.stereo = GetParam().stereo;
  const Pcm16WavReader reader = recording.reader();
  const std::string whole = recording.reference();
  ASSERT_EQ(reader.size_bytes(), whole.size());
  std::string joined;
  const auto size = static_cast<std::int64_t>(reader.size_bytes());
  for (std::int64_t at = 0; at < size; at += GetParam().piece) {
    // The last piece is cut to what is left, because a read past the end is refused.
    joined += bytes_of(reader.read(at, std::min(GetParam().piece, size - at)));
  }
  // Compared as a bool, so a mismatch does not print two files of about 600 kB.
  EXPECT_TRUE(joined == whole);
}

// A piece of 44 ends exactly with the header, while 45 also takes the first byte of a sample and
// so splits it. Sizes of 1 and 3 split samples all through the file. 8388608 is larger than the
// file, which then comes back in one read.
INSTANTIATE_TEST_SUITE_P(
    Sizes, WavPieces,
    ::testing::Values(PieceCase{"one_byte_stereo", 1, true}, PieceCase{"three_stereo", 3, true},
                      PieceCase{"header_size_stereo", 44, true}, PieceCase{"header_plus_one_stereo", 45, true},
                      PieceCase{"block_plus_one_stereo", 256001, true}, PieceCase{"eight_mib_stereo", 8388608, true},
                      PieceCase{"three_mono", 3, false}, PieceCase{"block_plus_one_mono", 128001, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WavRanges, AnyRangeEqualsTheSameSliceOfTheFile) {
  const Recording recording;
  const Pcm16WavReader reader = recording.reader();
  const std::string whole = recording.reference();
  // The first byte after the last frame that has a loopback sample: 44 + 4 * 70003 = 280056.
  const std::int64_t loopback_end = 44 + 4 * 70003;
  // The ranges start and end inside the header, samples and frames, and around the end of the
  // loopback. The 256005 bytes are the loopback sample of frame 63999 (2 bytes), frames 64000 to
  // 127999 (256000 bytes) and 3 bytes of frame 128000.
  const struct {
    std::int64_t offset, count;
  } ranges[] = {{0, 0},
                {0, 1},
                {43, 2},
                {40, 9},
                {45, 3},
                {46, 1},
                {47, 6},
                {loopback_end - 3, 7},
                {loopback_end, 4},
                {44 + 4 * 64000 - 1, 3},
                {44 + 4 * 63999 + 2, 256005},
                {0, static_cast<std::int64_t>(whole.size())}};
  for (const auto& r : ranges) {
    EXPECT_EQ(bytes_of(reader.read(r.offset, r.count)), whole.substr(r.offset, r.count)) << r.offset << "+" << r.count;
  }
}

TEST(WavRanges, RangesOutsideTheFileAreRefused) {
  const Recording recording;
  const Pcm16WavReader reader = recording.reader();
  const auto size = static_cast<std::int64_t>(reader.size_bytes());
  // A range may end exactly at the end of the file, and an empty range may start there.
  EXPECT_EQ(reader.read(size - 5, 5)->size(), 5u);
  EXPECT_EQ(reader.read(size, 0)->size(), 0u);
  // One byte past the end, a negative offset and a negative count are each refused, not shortened
  // to fit.
  for (const auto& [offset, count] : {std::pair<std::int64_t, std::int64_t>{size - 5, 6}, {-1, 2}, {0, -1}}) {
    EXPECT_EQ(raised_text<core::ValueError>([&, offset = offset, count = count] { (void)reader.read(offset, count); }),
              kRangeOutside);
  }
}

TEST(WavReaderRefusals, EachConstructionFaultHasItsText) {
  // Returns no samples, which is enough because these cases end in the constructor.
  const SampleReader none = [](std::int64_t, std::int64_t) { return audio::Samples(); };
  struct Case {
    std::int64_t mic;
    std::optional<std::int64_t> loopback;
    bool loopback_reader;
    int rate;
    std::string_view message;
  };
  // An empty microphone is refused even when the loopback has samples. The two large cases both
  // hold 4294967260 data bytes; with the 36 header bytes that makes 4294967296, one more than a
  // 32-bit size field can hold.
  const Case cases[] = {{0, 5, true, 16000, kEmptyAudio},
                        {-1, std::nullopt, false, 16000, kEmptyAudio},
                        {5, -1, true, 16000, kNegativeRemote},
                        {5, std::nullopt, false, 0, kRateNotPositive},
                        {5, 5, false, 16000, kRemoteReaderRequired},
                        {2147483630, std::nullopt, false, 16000, kWavTooLarge},
                        {1073741815, 3, true, 16000, kWavTooLarge}};
  for (const Case& c : cases) {
    EXPECT_EQ(raised_text<core::ValueError>(
                  [&] { Pcm16WavReader(c.mic, c.loopback, none, c.loopback_reader ? none : SampleReader{}, c.rate); }),
              c.message)
        << c.mic;
  }
}

TEST(WavReaderRefusals, LargestRecordingsThatFitAreAccepted) {
  const SampleReader none = [](std::int64_t, std::int64_t) { return audio::Samples(); };
  // 2147483629 mono frames give 4294967258 data bytes, and 36 more still fit in 32 bits. One more
  // frame would not. Only sizes are computed here, so no such recording has to exist.
  EXPECT_EQ(Pcm16WavReader(2147483629, std::nullopt, none).size_bytes(), 44ull + 4294967258ull);
  EXPECT_EQ(Pcm16WavReader(1073741814, 0, none, none).size_bytes(), 44ull + 4294967256ull);
}

TEST(WavReaderFailures, ASampleReaderFailurePropagatesUnchanged) {
  const Pcm16WavReader reader(10, std::nullopt, [](std::int64_t, std::int64_t) -> audio::Samples {
    throw core::OSError("The encrypted recording cannot be read.", EIO);
  });
  EXPECT_EQ(reader.read(0, 44)->size(), 44u);  // the header needs no samples
  // Bytes 40 to 47 are 4 of the header and 4 of samples. The failure reaches the caller, and the
  // header part is not returned on its own.
  EXPECT_EQ(raised_text<core::OSError>([&] { (void)reader.read(40, 8); }), "The encrypted recording cannot be read.");
}

TEST(WavCaptureBuffers, ReadsRingBuffersAndRefusesOtherRates) {
  audio::RingBuffer mic;
  audio::RingBuffer loopback;
  const std::vector<float> a = tone(1000, 3.0, 0.5);
  const std::vector<float> b = tone(400, 5.0, 0.5);
  mic.append(a);
  loopback.append(b);
  // The loopback is 600 samples shorter than the microphone, so this also covers padding from ring
  // buffers.
  EXPECT_EQ(bytes_of(wav_buffer_from_ring_buffers(mic, &loopback)), reference_wav(a, &b));
  EXPECT_EQ(bytes_of(wav_buffer_from_ring_buffers(mic, nullptr)), reference_wav(a, nullptr));
  audio::RingBuffer slow(8000);
  slow.append(a);
  // The 8000 Hz buffer is refused when the reader is made, before any range is read.
  EXPECT_EQ(raised_text<core::ValueError>([&] { (void)wav_reader_from_ring_buffers(mic, &slow); }), kCaptureRate);
}

}  // namespace
}  // namespace elvarin::transcription
