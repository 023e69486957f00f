// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/journal/encrypted_recording_buffer.h"
#include "audio/journal/journal_test_support.h"
#include "support/raised.h"
#include "support/temp_dir.h"

namespace elvarin::audio {
namespace {

namespace fs = std::filesystem;
using test_support::raised;

// Checks that reading a sealed channel piece by piece gives the same samples and refusals as
// copy_range, while opening the file once and reading ahead. The fixture writes records of chosen
// sizes through a writable channel, seals it, and returns a read-only channel over the same file.
// A SequentialReader on that channel then returns at most one record's samples per call, and the
// tests loop until a range is covered. File system call counts, flipped bytes and a removed file
// show what the reader keeps between calls.
constexpr std::byte kKey[32] = {std::byte{9}};

// Steps by 1/2000 from -1.0 at index 0 through 0.0 at 2000 to 1.0 at 4000, then starts over at
// 4001. The cast to int comes before the subtraction, which would wrap around in an unsigned type.
Samples ramp(std::size_t n) {
  Samples out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(static_cast<int>(i % 4001) - 2000) / 2000.0f;
  return out;
}

// A sealed channel of records of the given sizes, read back by a second,
// read-only channel over the same file.
class SequentialReaderTest : public ::testing::Test {
 protected:
  // Writer and reader share the key and the binding; with either one different, the records would
  // not authenticate on reading.
  std::unique_ptr<EncryptedRecordingBuffer> channel(bool writable) {
    ChannelOptions options;
    options.writable = writable;
    return std::make_unique<EncryptedRecordingBuffer>(
        owner_, "mic", RecordingFolder::open(dir_.path(), "rec-1", true, fs_), kKey,
        RecordBinding{"rec-1", "meet-1", "acct", "https://svc"}, options, clock_);
  }
  std::unique_ptr<EncryptedRecordingBuffer> sealed(const std::vector<std::size_t>& records) {
    auto writer = channel(true);
    std::int64_t total = 0;
    for (const std::size_t n : records) {
      // The ramp restarts with each record, so a record's samples depend on its size and the
      // position inside it.
      writer->append(ramp(n));
      total += static_cast<std::int64_t>(n);
      while (writer->length() < total) std::this_thread::yield();  // one record per block
    }
    // The writer is sealed and destroyed before the reading channel is made, so that channel
    // starts from a finished file.
    writer->sync_and_seal();
    writer.reset();
    return channel(false);
  }
  fs::path file() const { return dir_.path() / "recording-recovery" / "rec-1" / "mic.elaudio"; }

  // The samples of [start, end) through the reader, a piece at a time, and
  // how many pieces it took.
  static std::pair<Samples, int> read_through(EncryptedRecordingBuffer::SequentialReader& reader, std::int64_t start,
                                              std::int64_t end) {
    Samples out;
    int pieces = 0;
    for (std::int64_t at = start; at < end;) {
      const std::span<const std::byte> pcm = reader.read(at, end);
      // An empty piece would leave the position where it is and loop forever. ADD_FAILURE is used
      // because fatal assertions need a function returning void.
      if (pcm.empty()) {
        ADD_FAILURE() << "no samples at " << at;
        break;
      }
      const Samples decoded = decode_journal_samples(pcm);
      out.insert(out.end(), decoded.begin(), decoded.end());
      // Moves on by what was returned, not by what was asked for, since a piece stops at the end
      // of its record.
      at += static_cast<std::int64_t>(decoded.size());
      ++pieces;
    }
    return {out, pieces};
  }

  test_support::TempDir dir_;
  test_support::FakeMonotonicClock clock_;
  // Takes the address of clock_, so it is declared after it; members are built in that order.
  FaultFileSystem fs_{&clock_};
  RecordingOwnerDouble owner_;
};

// The records end at samples 16000, 24000, 64000 and 64300, and range ends are exclusive. For
// example {15000, 30000} takes in parts of the first three records, hence 3 pieces.
struct RangeOrder {
  const char* name;
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // over records of 16000, 8000, 40000, 300 samples
  std::vector<int> pieces;                                    // records each range touches
};

// GoogleTest finds this overload by argument lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const RangeOrder& order, std::ostream* out) { *out << order.name; }

class SequentialReaderOrders : public SequentialReaderTest, public ::testing::WithParamInterface<RangeOrder> {};

TEST_P(SequentialReaderOrders, EachRangeHoldsTheSamplesOfCopyRangeOneRecordAPieceAtATime) {
  const auto reader_channel = sealed({16000, 8000, 40000, 300});
  ASSERT_EQ(reader_channel->length(), 64300);
  // One reader serves all ranges of a case, so whatever it kept from one range is in play for the
  // next, including when the order runs backwards.
  EncryptedRecordingBuffer::SequentialReader reader(*reader_channel);
  for (std::size_t i = 0; i < GetParam().ranges.size(); ++i) {
    const auto [start, end] = GetParam().ranges[i];
    const auto [samples, pieces] = read_through(reader, start, end);
    EXPECT_EQ(samples, reader_channel->copy_range(start, end)) << start << ".." << end;
    EXPECT_EQ(pieces, GetParam().pieces[i]) << start << ".." << end;
  }
}

// {20000, 64000} counts 2 pieces because it stops exactly where the 300 sample record begins. The
// last argument turns the name into the test's suffix, so names must be unique and hold letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Orders, SequentialReaderOrders,
    ::testing::Values(
        RangeOrder{"forward_across_record_edges", {{0, 15000}, {15000, 30000}, {30000, 64300}}, {1, 3, 2}},
        RangeOrder{"backward", {{64000, 64300}, {20000, 64000}, {0, 20000}}, {1, 2, 2}},
        RangeOrder{"one_sample_each_side_of_an_edge", {{15999, 16000}, {16000, 16001}, {15999, 16001}}, {1, 1, 2}},
        RangeOrder{"the_same_range_twice", {{100, 200}, {100, 200}}, {1, 1}},
        RangeOrder{"whole_then_the_tail", {{0, 64300}, {64299, 64300}}, {4, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SequentialReaderTest, TwoPassesInOrderOpenTheFileOnceAndReadSeveralRecordsAtATime) {
  const std::vector<std::size_t> records(40, 16000);
  const auto reader_channel = sealed(records);
  // Drops the calls made while writing and sealing, so the counts below belong to the reader.
  fs_.reset_calls();
  {
    EncryptedRecordingBuffer::SequentialReader reader(*reader_channel);
    for (int pass = 0; pass < 2; ++pass) {
      // Each pass asks for ten ranges of 64000 samples, four records apiece. Six reads per pass
      // are fewer than the ranges, so a read has to reach past the range being asked for.
      for (std::int64_t at = 0; at < reader_channel->length(); at += 64000) {
        (void)read_through(reader, at, std::min<std::int64_t>(reader_channel->length(), at + 64000));
      }
    }
  }
  const auto calls = fs_.calls();
  EXPECT_EQ(calls.at("open_at"), 1);
  EXPECT_EQ(calls.at("close"), 1);  // when the reader ends
  // 40 records of 32056 bytes, read ahead in blocks of many records.
  EXPECT_LE(calls.at("pread"), 2 * 6);
}

TEST_F(SequentialReaderTest, ATamperedRecordFailsWhereItIsReadAndTheRecordsBeforeItStillRead) {
  const auto reader_channel = sealed({16000, 16000, 16000});
  std::string bytes;
  {
    std::ifstream in(file(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The first record starts at byte 0, so its size, 32000 bytes of samples plus 56 of framing, is
  // also the offset of the second.
  const auto second = static_cast<std::size_t>(record_size(16000));
  struct Case {
    const char* name;
    std::size_t byte;  // flipped, in the second record
    const char* message;
  };
  // Header and nonce changes are reported as a changed recording, ciphertext and tag changes as
  // failed authentication. The ciphertext begins 40 bytes into the record and the tag ends it,
  // which puts the tag's last byte at 2 x 32056 - 1.
  const Case cases[] = {
      {"header", second + 9, "The encrypted recording changed during playback."},
      {"nonce", second + 30, "The encrypted recording changed during playback."},
      {"ciphertext", second + 40 + 100, "The encrypted recording failed authentication during playback."},
      {"tag", second + second - 1, "The encrypted recording failed authentication during playback."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the untouched bytes, so exactly one bit differs from the sealed file.
    std::string flipped = bytes;
    flipped[c.byte] = static_cast<char>(flipped[c.byte] ^ 0x01);
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the reader opens it.
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << flipped;
    // A new reader per case, since an older one could answer from bytes it had already read.
    EncryptedRecordingBuffer::SequentialReader reader(*reader_channel);
    EXPECT_EQ(read_through(reader, 0, 16000).first, reader_channel->copy_range(0, 16000));
    const auto refused = raised<RecordingCorruptError>([&] { (void)reader.read(16000, 32000); });
    ASSERT_TRUE(refused);
    EXPECT_STREQ(refused->what(), c.message);
  }
  // Keeps the first record whole and 100 bytes of the second. Sample 20000 lies in the second
  // record, so even a one sample range fails.
  std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes.substr(0, second + 100);
  EncryptedRecordingBuffer::SequentialReader reader(*reader_channel);
  const auto short_file = raised<RecordingCorruptError>([&] { (void)reader.read(20000, 20001); });
  ASSERT_TRUE(short_file);
  EXPECT_STREQ(short_file->what(), "The encrypted recording changed during playback.");
}

TEST_F(SequentialReaderTest, RefusesWhatCopyRangeRefuses) {
  const auto reader_channel = sealed({300});
  EncryptedRecordingBuffer::SequentialReader reader(*reader_channel);
  EXPECT_TRUE(reader.read(10, 10).empty());
  const auto backwards = raised<core::ValueError>([&] { (void)reader.read(5, 4); });
  ASSERT_TRUE(backwards);
  EXPECT_STREQ(backwards->what(), "sample range must satisfy 0 <= start <= end");
  // A range past the 300 samples raises IndexError, while one that runs backwards raises
  // ValueError.
  EXPECT_TRUE(raised<core::IndexError>([&] { (void)reader.read(0, 301); }));

  // Samples are handed out as 2 bytes each, so 10 samples make 20 bytes.
  EXPECT_EQ(reader.read(0, 10).size(), 20u);  // opened, and the record kept
  fs::remove(file());
  EncryptedRecordingBuffer::SequentialReader unopened(*reader_channel);
  const auto missing = raised<RecordingCorruptError>([&] { (void)unopened.read(0, 10); });
  ASSERT_TRUE(missing);
  EXPECT_STREQ(missing->what(), "The encrypted recording channel is missing.");
  // The file is gone by now, yet this reader still answers from the record it kept, while the one
  // that had not opened the file failed.
  EXPECT_EQ(reader.read(5, 10).size(), 10u);

  // A kept record is not handed out once erasure owns the gate.
  const DiscardToken token = reader_channel->cancel_and_wait_for_readers();
  // The first round runs after cancellation but before the channel closes, the second after
  // closing; both must refuse with the same message.
  for (int i = 0; i < 2; ++i) {
    const auto refused = raised<RecordingCorruptError>([&] { (void)reader.read(0, 10); });
    ASSERT_TRUE(refused);
    EXPECT_STREQ(refused->what(), "The encrypted recording was discarded.");
    if (i == 0) reader_channel->close_for_discard(token);
  }
}

}  // namespace
}  // namespace elvarin::audio
