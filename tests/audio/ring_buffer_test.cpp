// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/ring_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"

namespace elvarin::audio {
namespace {

// Feeds a RingBuffer known blocks and checks what comes back: lengths, cuts at a duration cap,
// copied ranges, refusals and reads during concurrent appends. Most content checks rest on a ramp
// in which each sample's value equals its absolute position, so a lost, repeated or misplaced
// sample shows as a wrong value and not only as a wrong count. The range tests share a fixture of
// uneven chunks, so that ranges can start, end and cross at append boundaries. A float holds whole
// numbers up to 2^24 exactly and the largest position used is 63999, so exact comparison is valid.
Samples positions(std::int64_t from, std::int64_t to) {
  Samples out;
  for (std::int64_t p = from; p < to; ++p) out.push_back(static_cast<float>(p));
  return out;
}

// Positions 0..9 in chunks of 3, 5 and 2 samples.
std::unique_ptr<SampleBuffer> three_chunks() {
  auto buffer = std::make_unique<RingBuffer>();
  buffer->append(positions(0, 3));
  buffer->append(positions(3, 8));
  buffer->append(positions(8, 10));
  return buffer;
}

TEST(RingBufferTest, ConstructorRefusesNonPositiveRateAndCap) {
  struct Case {
    int rate;
    std::optional<Seconds> cap;
    std::string message;
  };
  // NaN compares false with everything, so a test written as cap <= 0 would let it through; the
  // last row demands the same refusal as for zero.
  const std::vector<Case> cases = {
      {0, std::nullopt, "sample_rate must be positive"},
      {-16000, Seconds(10.0), "sample_rate must be positive"},
      {16000, Seconds(0.0), "max_duration_seconds must be positive"},
      {16000, Seconds(-1.0), "max_duration_seconds must be positive"},
      {16000, Seconds(std::numeric_limits<double>::quiet_NaN()), "max_duration_seconds must be positive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      RingBuffer buffer(c.rate, c.cap);
      // Reached only when the constructor accepted the arguments; without it a missing exception
      // would pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const core::ValueError& e) {
      EXPECT_EQ(e.type_token(), "ValueError");
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(RingBufferTest, NewBufferIsEmptyWithDefaults) {
  const RingBuffer buffer;
  EXPECT_EQ(buffer.sample_rate(), 16000);
  EXPECT_FALSE(buffer.max_duration_seconds().has_value());
  EXPECT_EQ(buffer.length(), 0);
  EXPECT_FALSE(buffer.limit_reached());
  EXPECT_TRUE(buffer.read_all().empty());
  EXPECT_EQ(buffer.duration_seconds(), Seconds(0.0));
}

TEST(RingBufferTest, AppendsAreCutAtTheCapAndSetTheFlag) {
  struct Case {
    std::string name;
    double cap_seconds;
    std::vector<std::size_t> appends;
    std::int64_t length;
    bool limit;
  };
  // The cap in samples is rate times seconds with the fraction dropped: 16000 * 0.00001 = 0.16
  // gives 0, so that buffer keeps nothing and is at its limit. The flag follows the length
  // reaching the cap, not the loss of samples: 16000 of 16000 sets it, 15999 does not.
  const std::vector<Case> cases = {
      {"second append is cut to the cap", 1.0, {10000, 10000}, 16000, true},
      {"a further append is dropped", 1.0, {10000, 10000, 500}, 16000, true},
      {"reaching the cap exactly sets the flag", 1.0, {16000}, 16000, true},
      {"one short of the cap does not", 1.0, {15999}, 15999, false},
      {"the cap is the integer part of rate times seconds", 0.00001, {5}, 0, true},
      {"empty appends touch nothing", 1.0, {0, 0}, 0, false},
      {"an unbounded cap never cuts", std::numeric_limits<double>::infinity(), {20000}, 20000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RingBuffer buffer(16000, Seconds(c.cap_seconds));
    // With a cap of 16000, the second block of 10000 keeps its first 6000 samples.
    for (const std::size_t n : c.appends) buffer.append(Samples(n, 0.5f));
    EXPECT_EQ(buffer.length(), c.length);
    EXPECT_EQ(buffer.limit_reached(), c.limit);
    EXPECT_EQ(static_cast<std::int64_t>(buffer.read_all().size()), c.length);
  }
}

TEST(RingBufferTest, CopyRangeReturnsExactlyTheRequestedSamples) {
  const auto buffer = three_chunks();
  // The chunk edges lie at 3 and 8. {2, 9} takes the last sample of the first chunk, the whole
  // second chunk and one sample of the third. {10, 10} starts at the very end, which is still
  // valid for an empty range.
  const std::vector<std::pair<std::int64_t, std::int64_t>> ranges = {{0, 0}, {0, 10}, {0, 3},  {3, 8}, {2, 4},
                                                                     {2, 9}, {7, 8},  {9, 10}, {4, 4}, {10, 10}};
  for (const auto& [start, end] : ranges) {
    SCOPED_TRACE(std::to_string(start) + ".." + std::to_string(end));
    EXPECT_EQ(buffer->copy_range(start, end), positions(start, end));
  }
  EXPECT_EQ(buffer->read_all(), positions(0, 10));
}

TEST(RingBufferTest, CopyRangeRefusesBadRanges) {
  const auto buffer = three_chunks();
  const RingBuffer empty;
  struct Case {
    const SampleBuffer* buffer;
    std::int64_t start;
    std::int64_t end;
    bool index_error;
  };
  // The flag tells the two failures apart: a negative start or reversed range is a ValueError,
  // while a well-formed range past the stored samples is an IndexError.
  const std::vector<Case> cases = {
      {buffer.get(), -1, 2, false}, {buffer.get(), 5, 4, false},  {buffer.get(), -3, -4, false},
      {buffer.get(), 0, 11, true},  {buffer.get(), 10, 11, true}, {&empty, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    try {
      c.buffer->copy_range(c.start, c.end);
      ADD_FAILURE() << "no error";
    } catch (const core::IndexError& e) {
      EXPECT_TRUE(c.index_error);
      EXPECT_EQ(e.message(), "sample range extends beyond the buffered audio");
    } catch (const core::ValueError& e) {
      EXPECT_FALSE(c.index_error);
      EXPECT_EQ(e.message(), "sample range must satisfy 0 <= start <= end");
    }
  }
  EXPECT_TRUE(empty.copy_range(0, 0).empty());
}

TEST(RingBufferTest, StoredAudioIsIndependentOfCallerArrays) {
  RingBuffer buffer;
  Samples block = positions(0, 4);
  buffer.append(block);
  block[0] = 99.0f;
  Samples copy = buffer.copy_range(0, 4);
  copy[1] = 99.0f;
  EXPECT_EQ(buffer.read_all(), positions(0, 4));
}

TEST(RingBufferTest, DurationIsLengthOverRate) {
  RingBuffer buffer(8000);
  buffer.append(Samples(2000, 0.0f));
  // 2000 / 8000 = 0.25 has an exact binary form, so no tolerance is needed.
  EXPECT_EQ(buffer.duration_seconds(), Seconds(0.25));
}

TEST(RingBufferTest, ZeroEmptiesTheBufferAndRestartsTheCap) {
  RingBuffer buffer(16000, Seconds(1.0));
  buffer.append(Samples(10000, 0.5f));
  buffer.append(Samples(10000, 0.5f));
  ASSERT_TRUE(buffer.limit_reached());

  buffer.zero();
  EXPECT_EQ(buffer.length(), 0);
  EXPECT_FALSE(buffer.limit_reached());
  EXPECT_TRUE(buffer.read_all().empty());
  EXPECT_THROW(buffer.copy_range(0, 1), core::IndexError);

  // A full second fits again, so the cap counts from the reset and not over the buffer's life.
  // Positions restart at 0 too, as the range read below shows.
  buffer.append(positions(0, 16000));
  EXPECT_EQ(buffer.length(), 16000);
  EXPECT_TRUE(buffer.limit_reached());
  EXPECT_EQ(buffer.copy_range(15990, 16000), positions(15990, 16000));
}

TEST(RingBufferTest, ReadersSeeConsistentRangesWhileTheProducerAppends) {
  RingBuffer buffer;
  constexpr std::int64_t kBlocks = 400;
  constexpr std::int64_t kBlock = 160;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (std::int64_t b = 0; b < kBlocks; ++b) buffer.append(positions(b * kBlock, (b + 1) * kBlock));
    done = true;
  });
  std::int64_t checked = 0;
  // The second condition keeps the loop going if the producer finishes before the first look, so
  // at least one range is compared.
  while (!done || checked == 0) {
    // The length is read before the range is requested. The producer only appends, so samples
    // below a length once seen must stay readable while more arrive.
    const std::int64_t length = buffer.length();
    if (length < 100) continue;
    ASSERT_EQ(buffer.copy_range(length - 100, length), positions(length - 100, length));
    ++checked;
  }
  producer.join();
  EXPECT_EQ(buffer.length(), kBlocks * kBlock);
}

}  // namespace
}  // namespace elvarin::audio
