// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/routes/upload_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "api/routes/content_keys.h"
#include "core/error.h"
#include "core/thread_role.h"

namespace elvarin::api {
namespace {

constexpr std::size_t kBlock = 1000;

std::string payload_of(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + 7) & 0xff);
  return out;
}

bool zeroed(const AudioBuffer& buffer) {
  return std::all_of(buffer->begin(), buffer->end(), [](char c) { return c == '\0'; });
}

// A reader over a payload that records every call (its range, the calling
// thread and that thread's role) and keeps every buffer it hands out, so a
// test can check they all came back zeroed. It can fail at one block, and
// hold one block back until released.
class RecordingReader {
 public:
  enum class Fault { kNone, kThrows, kNull, kShort };

  struct Call {
    std::uint64_t offset;
    std::size_t count;
    std::thread::id thread;
    std::string role;
  };

  explicit RecordingReader(std::size_t size, std::size_t block = kBlock) : payload(payload_of(size)), block_(block) {}

  ReadChunk reader() {
    return [this](std::uint64_t offset, std::size_t count) { return read(offset, count); };
  }

  void fail_at(std::size_t block, Fault fault) {
    fail_block_ = block;
    fault_ = fault;
  }
  void hold(std::size_t block) { held_block_ = block; }
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Waits until `count` reads have returned.
  void wait_for_returned(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return returned_ >= count; });
  }

  std::vector<Call> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t reads_in_progress() const {
    const std::lock_guard lock(mutex_);
    return calls_.size() - returned_;
  }
  bool all_zeroed() const {
    const std::lock_guard lock(mutex_);
    return std::all_of(handed_out_.begin(), handed_out_.end(), zeroed);
  }
  std::size_t highest_block() const {
    const std::lock_guard lock(mutex_);
    return calls_.empty() ? 0 : static_cast<std::size_t>(calls_.back().offset / block_);
  }

  const std::string payload;

 private:
  AudioBuffer read(std::uint64_t offset, std::size_t count) {
    const std::size_t block = static_cast<std::size_t>(offset / block_);
    std::unique_lock lock(mutex_);
    calls_.push_back({offset, count, std::this_thread::get_id(), core::ThreadRole::current()});
    if (held_block_ == block) changed_.wait(lock, [&] { return released_; });
    ++returned_;
    changed_.notify_all();
    if (fail_block_ == block && fault_ == Fault::kThrows) {
      throw core::OSError("The encrypted recording cannot be read.", EIO);
    }
    if (fail_block_ == block && fault_ == Fault::kNull) return nullptr;
    const std::size_t given = fail_block_ == block && fault_ == Fault::kShort ? count - 1 : count;
    auto buffer = std::make_shared<std::string>(payload.substr(static_cast<std::size_t>(offset), given));
    handed_out_.push_back(buffer);
    return buffer;
  }

  const std::size_t block_;
  std::optional<std::size_t> fail_block_;
  Fault fault_ = Fault::kNone;
  std::optional<std::size_t> held_block_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::size_t returned_ = 0;
  std::vector<Call> calls_;
  std::vector<AudioBuffer> handed_out_;
};

// What a pass threw, for comparing type and text.
struct Thrown {
  const std::type_info* type = nullptr;
  std::string text;
  std::optional<int> errno_value;
};

template <class Call>
Thrown thrown_by(Call call) {
  try {
    call();
  } catch (const core::OSError& error) {
    return {&typeid(error), error.what(), error.errno_value()};
  } catch (const std::exception& error) {
    return {&typeid(error), error.what(), std::nullopt};
  }
  return {};
}

struct DigestCase {
  const char* name;
  std::size_t size;
  std::size_t block;
};
void PrintTo(const DigestCase& c, std::ostream* out) { *out << c.name; }

class ReadAheadDigestTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(ReadAheadDigestTest, DigestIsTheWholePayloadsReadInOrderFromOneThread) {
  const DigestCase& c = GetParam();
  RecordingReader reader(c.size, c.block);
  EXPECT_EQ(digest_reader(reader.reader(), c.size, c.block), sha256_hex(reader.payload));

  const auto calls = reader.calls();
  ASSERT_EQ(calls.size(), (c.size + c.block - 1) / c.block);
  std::uint64_t next = 0;
  for (const auto& call : calls) {
    EXPECT_EQ(call.offset, next);
    EXPECT_EQ(call.count, std::min<std::uint64_t>(c.block, c.size - next));
    // Always read on the caller's thread, which holds the journal's read
    // leases; only the hashing moves.
    EXPECT_EQ(call.thread, std::this_thread::get_id());
    next += call.count;
  }
  EXPECT_EQ(next, c.size);
  EXPECT_TRUE(reader.all_zeroed());
}

TEST_P(ReadAheadDigestTest, SeveralBlocksAreConsumedInOrderOnOneNamedThread) {
  const DigestCase& c = GetParam();
  RecordingReader reader(c.size, c.block);
  std::vector<std::pair<std::thread::id, std::string>> consumers;
  std::string consumed;
  for_each_block(reader.reader(), c.size, c.block, [&](std::string_view block) {
    consumers.emplace_back(std::this_thread::get_id(), core::ThreadRole::current());
    consumed += block;
  });
  EXPECT_EQ(consumed, reader.payload);
  for (const auto& [thread, role] : consumers) {
    EXPECT_EQ(thread, consumers.front().first);
    if (consumers.size() > 1) {
      EXPECT_NE(thread, std::this_thread::get_id());
      EXPECT_EQ(role, kDigestThreadRole);
    } else {
      EXPECT_EQ(thread, std::this_thread::get_id());
    }
  }
  EXPECT_TRUE(reader.all_zeroed());
}

INSTANTIATE_TEST_SUITE_P(Table, ReadAheadDigestTest,
                         ::testing::Values(DigestCase{"Empty", 0, kBlock}, DigestCase{"OneByte", 1, kBlock},
                                           DigestCase{"OneByteShortOfABlock", kBlock - 1, kBlock},
                                           DigestCase{"ExactlyOneBlock", kBlock, kBlock},
                                           DigestCase{"OneByteOverABlock", kBlock + 1, kBlock},
                                           DigestCase{"TwoBlocks", 2 * kBlock, kBlock},
                                           DigestCase{"FiveBlocksAndATail", 5 * kBlock + 17, kBlock},
                                           DigestCase{"UploadBlocks", 3 * kDigestBlockSize + 5, kDigestBlockSize}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReadFailureCase {
  const char* name;
  RecordingReader::Fault fault;
  std::size_t block;  // of six: five whole and a 17-byte tail
  const std::type_info* type;
  const char* text;
};
void PrintTo(const ReadFailureCase& c, std::ostream* out) { *out << c.name; }

class ReadAheadReadFailureTest : public ::testing::TestWithParam<ReadFailureCase> {};

TEST_P(ReadAheadReadFailureTest, TheReadersFailureArrivesInItsBlocksPlaceAndNothingAfterIsRead) {
  const ReadFailureCase& c = GetParam();
  constexpr std::size_t kSize = 5 * kBlock + 17;
  for (const bool through_digest : {false, true}) {
    SCOPED_TRACE(through_digest ? "digest_reader" : "for_each_block");
    RecordingReader reader(kSize);
    reader.fail_at(c.block, c.fault);
    std::string consumed;
    const Thrown thrown = thrown_by([&] {
      if (through_digest) {
        (void)digest_reader(reader.reader(), kSize, kBlock);
      } else {
        for_each_block(reader.reader(), kSize, kBlock, [&](std::string_view block) { consumed += block; });
      }
    });
    ASSERT_NE(thrown.type, nullptr) << "nothing was thrown";
    EXPECT_TRUE(*thrown.type == *c.type) << thrown.type->name();
    EXPECT_EQ(thrown.text, c.text);
    if (c.fault == RecordingReader::Fault::kThrows) {
      EXPECT_EQ(thrown.errno_value, EIO);
    }
    if (!through_digest) {
      EXPECT_EQ(consumed, reader.payload.substr(0, c.block * kBlock));
    }
    EXPECT_EQ(reader.calls().size(), c.block + 1);
    EXPECT_EQ(reader.highest_block(), c.block);
    EXPECT_EQ(reader.reads_in_progress(), 0u);
    EXPECT_TRUE(reader.all_zeroed());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadAheadReadFailureTest,
    ::testing::Values(ReadFailureCase{"ThrowsAtTheFirstBlock", RecordingReader::Fault::kThrows, 0,
                                      &typeid(core::OSError), "The encrypted recording cannot be read."},
                      ReadFailureCase{"ThrowsAtTheSecondBlock", RecordingReader::Fault::kThrows, 1,
                                      &typeid(core::OSError), "The encrypted recording cannot be read."},
                      ReadFailureCase{"ThrowsAtTheTail", RecordingReader::Fault::kThrows, 5, &typeid(core::OSError),
                                      "The encrypted recording cannot be read."},
                      ReadFailureCase{"NullAtTheThirdBlock", RecordingReader::Fault::kNull, 2, &typeid(core::TypeError),
                                      "read_chunk must return a bytearray that can be scrubbed."},
                      ReadFailureCase{"ShortFourthBlock", RecordingReader::Fault::kShort, 3, &typeid(core::ValueError),
                                      "read_chunk returned 999 bytes; expected 1000."},
                      ReadFailureCase{"ShortTail", RecordingReader::Fault::kShort, 5, &typeid(core::ValueError),
                                      "read_chunk returned 16 bytes; expected 17."}),
    [](const auto& info) { return std::string(info.param.name); });

struct ConsumerFailureCase {
  const char* name;
  std::size_t block;  // of ten
  // Fail once the read-ahead is full, or at once while the next block is
  // still being read.
  bool read_ahead_full;
};
void PrintTo(const ConsumerFailureCase& c, std::ostream* out) { *out << c.name; }

class ReadAheadConsumerFailureTest : public ::testing::TestWithParam<ConsumerFailureCase> {};

TEST_P(ReadAheadConsumerFailureTest, AFailedConsumerStopsTheReadingWhichEndsBeforeTheCallReturns) {
  const ConsumerFailureCase& c = GetParam();
  constexpr std::size_t kSize = 10 * kBlock;
  RecordingReader reader(kSize);
  if (!c.read_ahead_full) reader.hold(c.block + 1);
  std::size_t seen = 0;
  const Thrown thrown = thrown_by([&] {
    for_each_block(reader.reader(), kSize, kBlock, [&](std::string_view) {
      if (seen++ < c.block) return;
      if (c.read_ahead_full) {
        reader.wait_for_returned(c.block + 1 + kBlocksReadAhead);
      } else {
        reader.release();
      }
      throw core::RuntimeError("SHA-256 is unavailable.");
    });
  });
  ASSERT_NE(thrown.type, nullptr) << "nothing was thrown";
  EXPECT_TRUE(*thrown.type == typeid(core::RuntimeError)) << thrown.type->name();
  EXPECT_EQ(thrown.text, "SHA-256 is unavailable.");
  EXPECT_EQ(seen, c.block + 1);
  EXPECT_EQ(reader.reads_in_progress(), 0u);
  if (c.read_ahead_full) {
    EXPECT_EQ(reader.highest_block(), c.block + kBlocksReadAhead);
  } else {
    EXPECT_LE(reader.highest_block(), c.block + kBlocksReadAhead);
  }
  EXPECT_TRUE(reader.all_zeroed());
}

INSTANTIATE_TEST_SUITE_P(Table, ReadAheadConsumerFailureTest,
                         ::testing::Values(ConsumerFailureCase{"FirstBlockWithTheReadAheadFull", 0, true},
                                           ConsumerFailureCase{"FourthBlockWithTheReadAheadFull", 3, true},
                                           ConsumerFailureCase{"FirstBlockWhileTheNextIsRead", 0, false},
                                           ConsumerFailureCase{"SixthBlockWhileTheNextIsRead", 5, false},
                                           ConsumerFailureCase{"LastBlock", 9, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::api
