// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/live_pcm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace elvarin::audio {
namespace {

// The scale is 32767 on both sides, so the range is symmetric. 0.5 gives 16383.5, an exact tie,
// which truncation would turn into 16383.
TEST(Pcm16leTest, ScalesBy32767AndRoundsHalfToEven) {
  struct Case {
    std::string name;
    float sample;
    std::int16_t expected;
  };
  const std::vector<Case> cases = {
      {"full scale", 1.0f, 32767},
      {"negative full scale is never -32768", -1.0f, -32767},
      {"above range clips", 2.0f, 32767},
      {"below range clips", -3.5f, -32767},
      {"a half ties to the even 16384", 0.5f, 16384},
      {"a negative half ties to the even -16384", -0.5f, -16384},
      {"silence", 0.0f, 0},
      {"NaN is silence", std::numeric_limits<float>::quiet_NaN(), 0},
      {"one step", 1.0f / 32767.0f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PcmBytes bytes = pcm16le(std::vector<float>{c.sample});
    ASSERT_EQ(bytes.size(), 2u);
    // Conversion to unsigned wraps modulo 65536, so -32767 becomes 0x8001 and the shift and mask
    // below work on plain bits.
    const auto bits = static_cast<std::uint16_t>(static_cast<std::uint16_t>(c.expected));
    EXPECT_EQ(bytes[0], bits & 0xFFu);
    EXPECT_EQ(bytes[1], bits >> 8);
  }
}

TEST(Pcm16leTest, WritesLittleEndianInOrder) {
  // 32767 is 0x7FFF and -32767 is 0x8001; the low byte comes first in each pair.
  EXPECT_EQ(pcm16le(std::vector<float>{1.0f, -1.0f}), (PcmBytes{0xFF, 0x7F, 0x01, 0x80}));
  EXPECT_TRUE(pcm16le({}).empty());
}

TEST(MixLiveSamplesTest, MixesOrPassesThrough) {
  struct Case {
    std::string name;
    std::vector<float> mic;
    std::vector<float> loopback;
    Samples expected;
  };
  const std::vector<Case> cases = {
      {"microphone alone at full scale", {0.9f, -0.4f}, {}, {0.9f, -0.4f}},
      {"loopback alone at full scale", {}, {1.0f, 0.2f}, {1.0f, 0.2f}},
      {"both are averaged", {0.8f, -0.2f}, {0.6f, -0.4f}, {(0.8f + 0.6f) * 0.5f, (-0.2f + -0.4f) * 0.5f}},
      {"the sum is clipped", {1.0f}, {1.0f}, {1.0f}},
      {"a shorter stream is zero-extended, so the tail is halved", {0.8f, 0.6f, 0.4f}, {0.2f}, {0.5f, 0.3f, 0.2f}},
      {"both empty", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The comparison is exact, so the averaged case spells out its float arithmetic to round the
    // same way.
    EXPECT_EQ(mix_live_samples(c.mic, c.loopback), c.expected);
  }
}

}  // namespace
}  // namespace elvarin::audio
