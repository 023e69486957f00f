// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/journal/channel_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "audio/journal/journal_errors.h"
#include "core/error.h"
#include "support/pass_through_journal_file_system.h"
#include "support/temp_dir.h"

namespace elvarin::audio {
namespace {

constexpr std::byte kKey[32] = {std::byte{5}};
constexpr std::uint64_t kMiB = 1048576;
const RecordBinding kBinding{"rec-1", "meet-1", "acct", "https://svc"};

// A channel file as the writer lays it out, under fixed nonces.
struct ChannelFile {
  std::string bytes;
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> counts;

  std::size_t record_at(std::uint64_t at) const {
    return static_cast<std::size_t>(std::upper_bound(offsets.begin(), offsets.end(), at) - offsets.begin() - 1);
  }
  void flip_tag(std::size_t record) { bytes[offsets[record] + record_size(counts[record]) - 1] ^= 0x01; }
  void break_sequence(std::size_t record) { bytes[offsets[record] + 8] ^= 0x01; }

  // A sealed record of `count` samples after the last one; 0 makes the
  // empty record a stopped writer once appended.
  void append(std::uint32_t count) {
    const std::size_t i = offsets.size();
    RecordHeader header;
    header.sequence = i;
    header.start_sample = std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
    header.sample_count = count;
    for (std::size_t b = 0; b < kNonceBytes; ++b) header.nonce[b] = static_cast<std::byte>((i >> (8 * (b % 4))) + b);
    const HeaderBytes head = encode_record_header(header);
    std::vector<std::byte> plain(2 * std::size_t{count});
    for (std::size_t b = 0; b < plain.size(); ++b) plain[b] = static_cast<std::byte>(b * 7 + i);
    std::vector<std::byte> sealed(plain.size() + kTagBytes);
    JournalSealer(kKey).seal_into(header.nonce, record_associated_data(kBinding, "mic", head), plain, sealed);
    offsets.push_back(bytes.size());
    counts.push_back(count);
    bytes.append(reinterpret_cast<const char*>(head.data()), head.size());
    bytes.append(reinterpret_cast<const char*>(sealed.data()), sealed.size());
  }
};

ChannelFile channel_file(std::size_t records) {
  // Sizes in turn, so records of every size lie across every block edge.
  static constexpr std::uint32_t kCounts[] = {64000, 1, 64000, 30001, 7};
  ChannelFile file;
  for (std::size_t i = 0; i < records; ++i) file.append(kCounts[i % std::size(kCounts)]);
  return file;
}

// The real calls, except that a read covering one byte fails with EIO.
class FailingRead final : public test_support::PassThroughJournalFileSystem {
 public:
  explicit FailingRead(std::optional<std::uint64_t> byte) : byte_(byte) {}
  ssize_t pread(int fd, void* data, std::size_t size, off_t offset) override {
    const auto from = static_cast<std::uint64_t>(offset);
    if (byte_ && *byte_ >= from && *byte_ < from + size) {
      errno = EIO;
      return -1;
    }
    return real().pread(fd, data, size, offset);
  }

 private:
  std::optional<std::uint64_t> byte_;
};

// What a scan ends with: its records and tail, or the error it raised.
struct Outcome {
  std::vector<std::uint64_t> offsets;
  std::int64_t samples = 0;
  std::optional<std::uint64_t> torn;
  std::string error;  // a corruption's text, or "errno <n>" for a failed read
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
  if (!outcome.error.empty()) {
    *out << outcome.error;
    return;
  }
  *out << outcome.offsets.size() << " records, " << outcome.samples << " samples, torn "
       << (outcome.torn ? std::to_string(*outcome.torn) : "no");
}

// The first `records` records of the file, whole.
Outcome whole(const ChannelFile& file, std::size_t records, std::optional<std::uint64_t> torn = std::nullopt) {
  Outcome outcome;
  outcome.offsets.assign(file.offsets.begin(), file.offsets.begin() + static_cast<std::ptrdiff_t>(records));
  outcome.samples =
      std::accumulate(file.counts.begin(), file.counts.begin() + static_cast<std::ptrdiff_t>(records), std::int64_t{0});
  outcome.torn = torn;
  return outcome;
}

Outcome refused(const char* message) { return Outcome{{}, 0, std::nullopt, message}; }
Outcome failed_read() { return Outcome{{}, 0, std::nullopt, "errno " + std::to_string(EIO)}; }

constexpr const char* kUnauthentic = "The encrypted recording failed authentication.";
constexpr const char* kBadIndex = "The encrypted recording index failed validation.";

class ChannelScanTest : public ::testing::Test {
 protected:
  Outcome scan(const ChannelFile& file, unsigned threads, std::optional<std::uint64_t> failing_byte) {
    const auto path = dir_.path() / "mic.elaudio";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << file.bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FailingRead fs(failing_byte);
    const JournalCipher cipher(kKey);
    Outcome outcome;
    try {
      const ChannelScan found = scan_channel(fs, fd, file.bytes.size(), cipher,
                                             record_associated_data(kBinding, "mic", HeaderBytes{}), threads);
      for (const ScannedRecord& record : found.records) {
        outcome.offsets.push_back(record.offset);
        // The index keeps each header as the file holds it.
        EXPECT_EQ(std::memcmp(record.header_bytes.data(), file.bytes.data() + record.offset, kRecordHeaderBytes), 0);
        EXPECT_EQ(record.size, record_size(record.header.sample_count));
      }
      outcome.samples = found.samples;
      outcome.torn = found.torn;
    } catch (const RecordingCorruptError& error) {
      outcome.error = error.message();
    } catch (const core::OSError& error) {
      outcome.error = "errno " + std::to_string(error.errno_value());
    }
    ::close(fd);
    return outcome;
  }

  test_support::TempDir dir_;
};

// Whatever the threads, a scan ends as checking the records one by one in
// file order would: the first fault met wins, wherever the blocks it reads
// begin and end.
TEST_F(ChannelScanTest, EndsAsARecordByRecordScanWouldWhateverTheThreads) {
  const ChannelFile pristine = channel_file(120);
  ASSERT_GT(pristine.bytes.size(), 7 * kMiB);
  const std::size_t last = pristine.offsets.size() - 1;
  struct Case {
    std::string name;
    std::function<void(ChannelFile&)> damage;
    std::optional<std::uint64_t> failing_byte;
    Outcome expected;
  };
  std::vector<Case> cases = {
      {"intact", [](ChannelFile&) {}, std::nullopt, whole(pristine, last + 1)},
      {"first record tampered", [](ChannelFile& f) { f.flip_tag(0); }, std::nullopt, refused(kUnauthentic)},
      {"last record tampered", [&](ChannelFile& f) { f.flip_tag(last); }, std::nullopt, refused(kUnauthentic)},
      {"broken sequence", [](ChannelFile& f) { f.break_sequence(60); }, std::nullopt, refused(kBadIndex)},
      {"tampered record before a broken header",
       [](ChannelFile& f) {
         f.flip_tag(10);
         f.break_sequence(60);
       },
       std::nullopt, refused(kUnauthentic)},
      {"broken header before a tampered record",
       [](ChannelFile& f) {
         f.break_sequence(10);
         f.flip_tag(60);
       },
       std::nullopt, refused(kBadIndex)},
      {"cut inside the last ciphertext", [](ChannelFile& f) { f.bytes.resize(f.bytes.size() - 3); }, std::nullopt,
       whole(pristine, last, pristine.offsets[last])},
      {"cut at a record edge", [&](ChannelFile& f) { f.bytes.resize(f.offsets[last]); }, std::nullopt,
       whole(pristine, last)},
      {"39 bytes of a header at the end", [](ChannelFile& f) { f.bytes.append(39, '\0'); }, std::nullopt,
       whole(pristine, last + 1, pristine.bytes.size())},
      {"a whole stray header at the end", [](ChannelFile& f) { f.bytes.append(40, 'x'); }, std::nullopt,
       refused(kBadIndex)},
      // What a writer stopped while gathering audio once appended: the
      // records before it are kept.
      {"an empty record at the end", [](ChannelFile& f) { f.append(0); }, std::nullopt,
       whole(pristine, last + 1, pristine.bytes.size())},
      {"an empty record cut short at the end",
       [](ChannelFile& f) {
         f.append(0);
         f.bytes.resize(f.bytes.size() - 1);
       },
       std::nullopt, whole(pristine, last + 1, pristine.bytes.size())},
      {"an empty record before another",
       [](ChannelFile& f) {
         f.append(0);
         f.append(7);
       },
       std::nullopt, refused(kBadIndex)},
      {"tampered record before a torn tail",
       [&](ChannelFile& f) {
         f.flip_tag(50);
         f.bytes.resize(f.bytes.size() - 3);
       },
       std::nullopt, refused(kUnauthentic)},
      {"failed read", [](ChannelFile&) {}, pristine.offsets[70] + 1000, failed_read()},
      {"tampered record before a failed read", [](ChannelFile& f) { f.flip_tag(68); }, pristine.offsets[70] + 1000,
       refused(kUnauthentic)},
      {"tampered record just before a failed read", [](ChannelFile& f) { f.flip_tag(69); }, pristine.offsets[70],
       refused(kUnauthentic)},
      {"failed read before a tampered record", [](ChannelFile& f) { f.flip_tag(70); }, pristine.offsets[30],
       failed_read()},
  };
  for (std::uint64_t mib = 1; mib <= 7; ++mib) {
    const std::size_t across = pristine.record_at(mib * kMiB);
    cases.push_back({"tampered record across MiB " + std::to_string(mib),
                     [across](ChannelFile& f) { f.flip_tag(across); }, std::nullopt, refused(kUnauthentic)});
    cases.push_back({"failed read across MiB " + std::to_string(mib), [](ChannelFile&) {}, mib * kMiB, failed_read()});
  }
  for (const Case& c : cases) {
    ChannelFile file = pristine;
    c.damage(file);
    for (const unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(c.name + ", " + std::to_string(threads) + " threads");
      EXPECT_EQ(scan(file, threads, c.failing_byte), c.expected);
    }
  }
}

// A process held to two processors scans with two threads, or one each
// when two channels load at once; short files always with one.
TEST(ScanThreads, FollowTheProcessorsTheProcessMayRunOn) {
  cpu_set_t original;
  ASSERT_EQ(::sched_getaffinity(0, sizeof(original), &original), 0);
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &original)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  if (CPU_COUNT(&two) < 2) GTEST_SKIP() << "needs two processors";
  ASSERT_EQ(::sched_setaffinity(0, sizeof(two), &two), 0);
  constexpr std::uint64_t kLong = std::uint64_t{450} << 20;
  constexpr std::uint64_t kShort = std::uint64_t{1} << 20;
  struct Case {
    std::uint64_t size;
    unsigned concurrent;
    unsigned threads;
  };
  for (const Case& c : {Case{kLong, 1, 2}, Case{kLong, 2, 1}, Case{kLong, 3, 1}, Case{kShort, 1, 1}}) {
    EXPECT_EQ(scan_threads(c.size, c.concurrent), c.threads) << c.size << " bytes, " << c.concurrent << " at once";
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof(original), &original), 0);
}

TEST_F(ChannelScanTest, AnEmptyFileHoldsNothing) { EXPECT_EQ(scan(ChannelFile{}, 4, std::nullopt), Outcome{}); }

}  // namespace
}  // namespace elvarin::audio
