// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/journal/encrypted_recording_buffer.h"

#include <endian.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "audio/journal/journal_test_support.h"
#include "support/raised.h"
#include "support/temp_dir.h"

namespace elvarin::audio {
namespace {

namespace fs = std::filesystem;
using test_support::raised;

// Takes the encrypted recording channel through its life: samples are coded to 16 bits, queued,
// written by the channel's own thread as sealed records, read back in ranges and erased. The
// channel tests share a fixture whose folder, clock, fault-injecting file system and owner outlive
// the channels opened on them, so a test can write a file, damage it or hook a file call, then
// open it again. Coding loses precision, so expected audio passes through the same coding before
// comparison. Because writing is asynchronous, tests wait for a reported length, error or
// progress. Later tests cover spare sample blocks, corrupt causes and lock ranks.
constexpr std::byte kKey[32] = {std::byte{7}};

// Only the recording id can vary, so two bindings made here differ in nothing else.
RecordBinding binding(std::string recording = "rec-1") {
  return {std::move(recording), "meet-1", "acct", "https://svc"};
}

// Climbs from -1.0 at index 0 through 0.0 at 1000 to 1.0 at 2000, then starts over, the whole
// multiplied by the scale. A sample depends on its index alone, so a shorter ramp is a prefix of a
// longer one; the concurrent reader test relies on that.
Samples ramp(std::size_t n, float scale = 1.0f) {
  Samples out(n);
  // The remainder becomes an int before 1000 is taken off: in unsigned arithmetic index 0 would
  // wrap to a huge value instead of giving -1000.
  for (std::size_t i = 0; i < n; ++i) out[i] = scale * static_cast<float>(static_cast<int>(i % 2001) - 1000) / 1000.0f;
  return out;
}

// What the journal keeps of a sample.
float coded(float value) {
  // Using the journal's own encoder and decoder gives the exact float a reader returns, so
  // read-back audio can be compared without a tolerance.
  const PcmBytes pcm = encode_journal_samples({&value, 1});
  return decode_journal_samples(std::as_bytes(std::span(pcm)))[0];
}

class ChannelTest : public ::testing::Test {
 protected:
  std::shared_ptr<const RecordingFolder> folder(const std::string& id = "rec-1") {
    return RecordingFolder::open(dir_.path(), id, true, fs_);
  }
  std::unique_ptr<EncryptedRecordingBuffer> channel(ChannelOptions options = {}, std::string_view name = "mic",
                                                    RecordBinding bound = binding()) {
    // The folder is opened afresh on each call and follows the id in the binding, so a binding for
    // rec-2 also selects the rec-2 folder.
    return std::make_unique<EncryptedRecordingBuffer>(owner_, name, folder(bound.recording_id), kKey, bound, options,
                                                      clock_);
  }
  // With repair off, an incomplete last record makes the open fail. With it on, that record is cut
  // from the file itself, although the channel is not writable.
  static ChannelOptions reading(bool repair = false) {
    ChannelOptions options;
    options.writable = false;
    options.repair_torn_tail = repair;
    return options;
  }
  fs::path file(std::string_view name = "mic.elaudio", const std::string& id = "rec-1") const {
    // An empty name yields the recording's folder, with a trailing separator; tests use this form
    // to create or move whole folders.
    return dir_.path() / "recording-recovery" / id / name;
  }
  // The nonce of every record in the channel file, in file order.
  std::vector<std::string> record_nonces() const {
    std::ifstream in(file(), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> nonces;
    // Records lie back to back with no index, so the walk finds the next one from the sample count
    // in the current header. It ends when fewer bytes remain than a header needs.
    for (std::size_t at = 0; at + kRecordHeaderBytes <= bytes.size();) {
      std::uint32_t count = 0;
      // The count is a little-endian 32-bit field at byte 24. It is copied out because a record
      // can start at an address not aligned for an integer, and converted before use so the walk
      // also works on a big-endian host.
      std::memcpy(&count, bytes.data() + at + 24, 4);
      nonces.emplace_back(bytes.data() + at + 28, kNonceBytes);
      at += record_size(le32toh(count));
    }
    return nonces;
  }
  // Writes `blocks` of samples as sealed records and returns what was kept.
  Samples write_sealed(std::initializer_list<std::size_t> blocks) {
    auto writer = channel();
    Samples all;
    for (const std::size_t n : blocks) {
      const Samples block = ramp(n);
      // The wait that follows keeps the blocks apart: the next one is queued only once this one
      // counts in the length, so the writer cannot merge two into one record. Tests that count
      // records or cut the file at a record edge depend on it.
      writer->append(block);
      while (writer->length() < static_cast<std::int64_t>(all.size() + n)) std::this_thread::yield();
      // The ramp restarts with each block, so the expected audio is built block by block and not
      // as one long ramp.
      for (const float v : block) all.push_back(coded(v));
    }
    writer->sync_and_seal();
    return all;
  }

  test_support::TempDir dir_;
  test_support::FakeMonotonicClock clock_;
  // Built with the address of the clock, so the clock must be declared above it. Members are
  // destroyed in reverse order, which keeps the clock alive as long as this needs it.
  FaultFileSystem fs_{&clock_};
  RecordingOwnerDouble owner_;
};

TEST(JournalSampleCoding, CleansClampsAndRoundsHalfToEven) {
  struct Case {
    float in;
    std::int16_t stored;
  };
  // Full scale is 32767 on both sides, so -1.0 is stored as -32767 and -32768 does not appear.
  // Infinities become silence, not full scale, while finite values beyond the range are clamped.
  const Case cases[] = {{1.5f, 32767},  {-1.5f, -32767}, {NAN, 0},      {INFINITY, 0},
                        {-INFINITY, 0}, {0.0f, 0},       {1.0f, 32767}, {-1.0f, -32767}};
  for (const Case& c : cases) {
    const PcmBytes pcm = encode_journal_samples({&c.in, 1});
    // The low byte comes first; the cast to a signed 16-bit type restores the sign, so bytes 0x01
    // 0x80 read as -32767.
    const auto value = static_cast<std::int16_t>(pcm[0] | (pcm[1] << 8));
    EXPECT_EQ(value, c.stored) << c.in;
  }
  EXPECT_EQ(coded(1.5f), 1.0f);
  EXPECT_EQ(coded(-1.0f), -1.0f);
}

// The coding as its rule states it, one sample at a time.
std::int16_t coded_by_rule(float value) {
  // This has to come before the clamp. fmin ignores a NaN operand and returns 1.0, and it also
  // turns infinity into 1.0, so either value would end up as 32767 instead of 0.
  if (!std::isfinite(value)) value = 0.0f;
  value = std::fmax(-1.0f, std::fmin(1.0f, value));
  // In the default rounding mode nearbyint sends a tie to the even neighbour: 0.5 gives 0, while
  // 1.5 and 2.5 both give 2.
  return static_cast<std::int16_t>(std::nearbyint(value * 32767.0f));
}

TEST(JournalSampleCoding, EverySampleIsCodedAsTheRuleStatesIncludingTiesAndOddValues) {
  std::vector<float> values = {0.0f,
                               -0.0f,
                               std::numeric_limits<float>::denorm_min(),
                               -std::numeric_limits<float>::denorm_min(),
                               std::numeric_limits<float>::min(),
                               std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::lowest(),
                               std::nextafter(1.0f, 2.0f),
                               std::nextafter(-1.0f, -2.0f),
                               std::bit_cast<float>(0xFFC00001u),  // negative NaN with a payload
                               std::bit_cast<float>(0x7F800001u),  // signalling NaN
                               -INFINITY};
  // Every tie between two codes, and its neighbours on either side.
  for (int k = -32767; k < 32767; ++k) {
    // For k = 0 this is about 0.0000153, midway between codes 0 and 1. The division itself rounds,
    // so the float may sit slightly off the tie; the expected code is computed from the same
    // float, which keeps the comparison exact.
    const float tie = (static_cast<float>(k) + 0.5f) / 32767.0f;
    for (const float v : {std::nextafter(tie, -2.0f), tie, std::nextafter(tie, 2.0f)}) values.push_back(v);
  }
  // Lengths that are not a multiple of any vector width.
  values.resize(values.size() - values.size() % 7 + 3, 0.25f);
  const PcmBytes pcm = encode_journal_samples(values);
  ASSERT_EQ(pcm.size(), 2 * values.size());
  int wrong = 0;
  // Stops after five mismatches, since a systematic error would otherwise report close to two
  // hundred thousand samples.
  for (std::size_t i = 0; i < values.size() && wrong < 5; ++i) {
    const auto stored = static_cast<std::int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
    if (stored != coded_by_rule(values[i])) {
      ++wrong;
      ADD_FAILURE() << "sample " << i << " (" << values[i] << ") coded " << stored << ", not "
                    << coded_by_rule(values[i]);
    }
  }
  // Two samples need four bytes. A destination of three must be refused rather than partly filled
  // or overrun.
  PcmBytes small(3);
  EXPECT_TRUE(raised<core::ValueError>([&] { encode_journal_samples_into(std::span(values).first(2), small); }));
}

TEST_F(ChannelTest, RecordsOfEverySizeInTurnReadBackWholeUnderFreshNonces) {
  // The largest block the queue takes, then the smallest (nothing of the
  // larger one may linger in reused buffers), then sizes about the writer's
  // coding chunk.
  const Samples kept = write_sealed({48000, 1, 4097, 4096, 8191, 16000, 3});
  auto reader = channel(reading());
  EXPECT_EQ(reader->read_all(), kept);
  const std::vector<std::string> nonces = record_nonces();
  // Seven blocks in, seven records out: even the 48000-sample block stays one record.
  EXPECT_EQ(nonces.size(), 7u);
  // A set drops duplicates, so equal sizes mean that no nonce occurs twice. Reuse under one key
  // would break GCM.
  EXPECT_EQ(std::set<std::string>(nonces.begin(), nonces.end()).size(), nonces.size());
}

TEST_F(ChannelTest, NoncesStayFreshOverManyMoreRecordsThanOneDrawOfTheGenerator) {
  auto writer = channel();
  constexpr std::int64_t kRecords = 70;
  for (std::int64_t n = 1; n <= kRecords; ++n) {
    writer->append(ramp(16000));  // a whole record: the writer does not wait for more
    while (writer->length() < n * 16000) std::this_thread::yield();
  }
  writer->sync_and_seal();
  const std::vector<std::string> nonces = record_nonces();
  ASSERT_EQ(nonces.size(), static_cast<std::size_t>(kRecords));
  EXPECT_EQ(std::set<std::string>(nonces.begin(), nonces.end()).size(), nonces.size());
  // An all-zero nonce would point to a slot that was handed out before the generator had filled
  // it.
  EXPECT_EQ(std::count(nonces.begin(), nonces.end(), std::string(kNonceBytes, '\0')), 0);
}

TEST_F(ChannelTest, WriterHoldsNoChannelLockWhileWriting) {
  // The writer's own thread calls into the channel from inside its write:
  // were a channel lock held, the debug lock check would abort the run.
  auto writer = channel();
  std::atomic<bool> probing{true};
  std::optional<std::int64_t> length_during_write;
  // The two optionals are plain variables written on the writer's thread. The main thread reads
  // them only after it has seen probing turn false, and that atomic store comes after both writes.
  std::optional<std::int64_t> room_after_append;
  // Set before the first append, so the writer sees it from its first write.
  fs_.during_write = [&] {
    // Lets the hook act once. The append below causes another write, and without this check that
    // write would append again, and so on.
    if (!probing) return;
    EXPECT_FALSE(writer->storage_error());
    length_during_write = writer->length();
    writer->append(ramp(500));
    room_after_append = writer->remaining_queue_samples();
    probing = false;
  };
  writer->append(ramp(1000));
  while (probing) std::this_thread::yield();
  // The 1000 samples of the first append plus the 500 added from inside its write.
  EXPECT_EQ(writer->sync_and_seal(), 1500);
  // The hook refers to locals that are destroyed before the writer and the fixture, so it must not
  // stay installed past this point.
  fs_.during_write = nullptr;
  // A record counts in the length only after its write, so the hook still sees 0.
  EXPECT_EQ(length_during_write, 0);
  // The 1000 samples being written have already left the queue; only the 500 just added take up
  // room.
  EXPECT_EQ(room_after_append, 48000 - 500);
}

TEST_F(ChannelTest, ARecordMakesOnlyTheCallsItsChecksNeedAndIsFoundWhereItWasWritten) {
  // Per record: the identity test (both folders and the entry by name, then
  // the handle, whose size tells where the record lands), the free-space
  // query, the write and, at this interval, the flush. Nothing else.
  ChannelOptions options;
  // A zero interval makes a flush due after every record, which fixes the expected fsync count at
  // one.
  options.sync_interval = Seconds{0.0};
  auto writer = channel(options);
  writer->append(ramp(16000));
  while (owner_.progress().size() < 1) std::this_thread::yield();
  // Reset only after the first record has been reported, so that calls made while opening the
  // channel or writing that record stay out of the count.
  fs_.reset_calls();
  // Half scale makes this record differ from the first, so a read from the wrong place in the file
  // cannot pass by chance.
  const Samples second = ramp(16000, 0.5f);
  writer->append(second);
  while (owner_.progress().size() < 2) std::this_thread::yield();
  const std::map<std::string, int> expected = {
      {"free_bytes", 1}, {"fsync", 1}, {"fstat", 1}, {"lstat_at", 3}, {"write", 1}};
  // Comparing whole maps also fails on a kind of call that is not listed. The read below comes
  // afterwards so that its own file calls are not counted.
  EXPECT_EQ(fs_.calls(), expected);
  Samples kept;
  for (const float v : second) kept.push_back(coded(v));
  EXPECT_EQ(writer->copy_range(16000, 32000), kept);
  EXPECT_EQ(writer->sync_and_seal(), 32000);
}

TEST_F(ChannelTest, WrittenAudioReadsBackInRangesAndAfterReopening) {
  // Record edges fall at samples 16000 and 24000. The range 15990 to 24010 therefore takes 10
  // samples of the first record, the whole second and 10 of the third.
  const Samples kept = write_sealed({16000, 8000, 40000});
  auto reader = channel(reading());
  ASSERT_EQ(reader->length(), static_cast<std::int64_t>(kept.size()));
  EXPECT_EQ(reader->read_all(), kept);
  // Ranges across record edges, the very end, and an empty range.
  for (const auto& [start, end] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {15990, 24010}, {0, 1}, {reader->length() - 5, reader->length()}, {100, 100}}) {
    const Samples part = reader->copy_range(start, end);
    EXPECT_EQ(part, Samples(kept.begin() + start, kept.begin() + end)) << start << ".." << end;
  }
  // A well-formed range past the end is an index error, while a reversed range is a value error
  // whatever the length.
  EXPECT_TRUE(raised<core::IndexError>([&] { reader->copy_range(0, reader->length() + 1); }));
  const auto bad = raised<core::ValueError>([&] { reader->copy_range(5, 4); });
  ASSERT_TRUE(bad);
  EXPECT_STREQ(bad->what(), "sample range must satisfy 0 <= start <= end");
  EXPECT_TRUE(raised<RecordingStorageError>([&] { reader->append(ramp(10)); }));
}

TEST_F(ChannelTest, QueueTakesThreeSecondsAndRefusesOneSampleMore) {
  auto writer = channel();
  // The append is refused as a whole: no part of the block is queued, and the duration below stays
  // at zero.
  const auto refused = raised<RecordingStorageError>([&] { writer->append(ramp(48001)); });
  ASSERT_TRUE(refused);
  EXPECT_STREQ(refused->what(),
               "Secure recording storage could not keep up. Recording was stopped to avoid losing audio.");
  ASSERT_EQ(writer->storage_failures().size(), 1u);
  EXPECT_EQ(writer->storage_failures()[0].step, "queue_overflow");
  EXPECT_EQ(writer->duration_seconds().count(), 0.0);

  // Uses another channel name because the overflow has already stopped the first one.
  auto fresh = channel({}, "loopback");
  fresh->append(ramp(48000));
  EXPECT_EQ(fresh->sync_and_seal(), 48000);
}

TEST_F(ChannelTest, FreeSpaceOfThresholdPlusOneRecordIsEnoughAndOneByteLessIsNot) {
  ChannelOptions options;
  const std::uint64_t record = record_size(16000);
  // The limit is inclusive: the space left after the record may equal the minimum exactly.
  fs_.free_space = DEFAULT_MINIMUM_FREE_BYTES + record;
  auto writer = channel(options);
  writer->append(ramp(16000));
  EXPECT_EQ(writer->sync_and_seal(), 16000);

  fs_.free_space = DEFAULT_MINIMUM_FREE_BYTES + record - 1;
  auto full = channel(options, "loopback");
  full->append(ramp(16000));
  // Append only queues the block; the writer meets the lack of space later, so the error comes out
  // when sealing.
  const auto refused = raised<RecordingStorageError>([&] { full->sync_and_seal(); });
  ASSERT_TRUE(refused);
  EXPECT_STREQ(refused->what(),
               "The disk is too full to continue recording safely. Free space, then recover the encrypted recording.");
  EXPECT_EQ(full->length(), 0);
  // The space check runs before the write, so a refused record leaves no partial bytes behind.
  EXPECT_EQ(fs::file_size(file("loopback.elaudio")), 0u);
}

TEST_F(ChannelTest, SlowWriteStopsTheRecordingButKeepsItsAudio) {
  fs_.write_stall = std::chrono::milliseconds(800);
  auto writer = channel();
  writer->append(ramp(16000));
  while (!writer->storage_error()) std::this_thread::yield();
  EXPECT_EQ(*writer->storage_error(),
            "Secure recording storage could not keep up. Recording was stopped to avoid losing audio.");
  EXPECT_TRUE(raised<RecordingStorageError>([&] { writer->append(ramp(10)); }));
  EXPECT_TRUE(raised<RecordingStorageError>([&] { writer->sync_and_seal(); }));
  // The slow write did complete, so its samples count and can be read after reopening, even though
  // appending and sealing now fail.
  EXPECT_EQ(writer->length(), 16000);
  EXPECT_EQ(writer->storage_failures().at(0).step, "slow_write");
  fs_.write_stall = {};
  EXPECT_EQ(channel(reading(), "mic")->length(), 16000);
}

TEST_F(ChannelTest, ClosedDescriptorEndsTheWriterWithItsErrno) {
  auto writer = channel();
  fs_.close_before_write = true;
  writer->append(ramp(1000));
  while (writer->writer_alive()) std::this_thread::yield();
  EXPECT_EQ(*writer->storage_error(),
            "Secure recording storage became unavailable. Recording was stopped to avoid losing audio.");
  const std::vector<StorageFailure> failures = writer->storage_failures();
  // ASSERT rather than EXPECT, since the lines below index the first entry.
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(failures[0].step, "write");
  EXPECT_EQ(failures[0].errno_value, EBADF);
  EXPECT_EQ(writer->duration_seconds().count(), 0.0);  // nothing durable is claimed
}

TEST_F(ChannelTest, TornTailIsCutWhenRepairIsAllowedAndRefusedOtherwise) {
  const Samples kept = write_sealed({16000, 16000});
  const auto whole = fs::file_size(file());
  // The cuts remove the last 10 bytes, then all but 39 bytes of the second record, then half of
  // it. The last step makes the file longer again, and resize_file fills the added bytes with
  // zeros, so the tail then holds 39 original bytes followed by zeros.
  for (const std::uintmax_t cut : {std::uintmax_t{10}, record_size(16000) - 39, record_size(16000) / 2}) {
    fs::resize_file(file(), whole - cut);
    const auto refused = raised<RecordingCorruptError>([&] { channel(reading()); });
    ASSERT_TRUE(refused);
    EXPECT_STREQ(refused->what(), "The encrypted recording has a torn tail.");
  }
  auto repaired = channel(reading(true));
  EXPECT_EQ(repaired->length(), 16000);
  // Repair shortens the file itself to the last whole record, and the first record's audio is
  // untouched.
  EXPECT_EQ(fs::file_size(file()), record_size(16000));
  EXPECT_EQ(repaired->read_all(), Samples(kept.begin(), kept.begin() + 16000));
}

TEST_F(ChannelTest, EveryFlippedByteOfARecordRefusesTheChannel) {
  // A short record keeps this affordable, because the channel is opened once for nearly every byte
  // of the file.
  write_sealed({50});
  std::string bytes;
  {
    std::ifstream in(file(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i >= 5 && i < 8) continue;  // reserved: covered by the tag, checked below
    std::string flipped = bytes;
    flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
    // The temporary stream closes at the end of the statement, so the flipped bytes are on file
    // before the channel opens it.
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << flipped;
    EXPECT_THROW(channel(reading()), RecordingCorruptError) << "byte " << i;
  }
  std::string reserved = bytes;
  // A changed reserved byte passes the header checks and is caught by the tag, hence the
  // authentication message.
  reserved[6] = 1;
  std::ofstream(file(), std::ios::binary | std::ios::trunc) << reserved;
  const auto refused = raised<RecordingCorruptError>([&] { channel(reading()); });
  ASSERT_TRUE(refused);
  EXPECT_STREQ(refused->what(), "The encrypted recording failed authentication.");
}

TEST_F(ChannelTest, RecordsBoundToAnotherChannelOrRecordingFailAuthentication) {
  write_sealed({300});
  // The copy is byte for byte and the key is the same; only the channel name differs, so the
  // refusal shows that the name is authenticated with the record.
  fs::copy_file(file(), file("loopback.elaudio"));
  const auto moved = raised<RecordingCorruptError>([&] { channel(reading(), "loopback"); });
  ASSERT_TRUE(moved);
  EXPECT_STREQ(moved->what(), "The encrypted recording failed authentication.");

  fs::create_directories(file("", "rec-2"));
  fs::copy_file(file(), file("mic.elaudio", "rec-2"));
  // Folder and binding both say rec-2 here, so they agree with each other and the records
  // themselves are what does not match.
  EXPECT_THROW(channel(reading(), "mic", binding("rec-2")), RecordingCorruptError);
}

TEST_F(ChannelTest, PlantedLinksAreRefusedBeforeAnyByteIsRead) {
  write_sealed({300});
  const fs::path other = dir_.path() / "elsewhere";
  // The link target is a genuine channel file, so its contents give no reason for refusal; the
  // link alone must.
  fs::copy_file(file(), other);
  fs::remove(file());
  fs::create_symlink(other, file());
  const auto symlink = raised<RecordingCorruptError>([&] { channel(reading()); });
  ASSERT_TRUE(symlink);
  EXPECT_STREQ(symlink->what(), "The encrypted recording contains an unsafe filesystem link.");

  fs::remove(file());
  // The entry is now a regular file with two names, which only its link count reveals.
  fs::create_hard_link(other, file());
  const auto hard = raised<RecordingCorruptError>([&] { channel(reading()); });
  ASSERT_TRUE(hard);
  EXPECT_STREQ(hard->what(), "The encrypted recording channel has an unsafe hard link.");
}

TEST_F(ChannelTest, FileSwappedBetweenCheckAndOpenIsRefused) {
  write_sealed({300});
  const fs::path planted = dir_.path() / "planted";
  // The planted file has identical contents, so the refusal must rest on which file was opened and
  // not on what it holds.
  fs::copy_file(file(), planted);
  fs_.before_open = [&](int, const char* name) {
    if (std::string_view(name) != "mic.elaudio") return;
    fs_.before_open = nullptr;
    fs::rename(planted, file());
  };
  const auto swapped = raised<RecordingCorruptError>([&] { channel(reading()); });
  ASSERT_TRUE(swapped);
  EXPECT_STREQ(swapped->what(), "The encrypted recording channel changed while it was opened.");
}

TEST_F(ChannelTest, FolderReplacedDuringAnOpenIsRefused) {
  write_sealed({300});
  // Opened before the hook is set, so that the hook fires during the channel's open and not this
  // one. The channel is then constructed directly, since the fixture's helper would open the
  // folder again.
  auto held = folder();
  fs_.before_open = [&](int, const char*) {
    fs_.before_open = nullptr;
    fs::rename(file("", "rec-1"), dir_.path() / "moved");
    fs::create_directories(file("", "rec-1"));
  };
  const auto moved = raised<RecordingCorruptError>(
      [&] { EncryptedRecordingBuffer(owner_, "mic", held, kKey, binding(), reading(), clock_); });
  ASSERT_TRUE(moved);
  EXPECT_STREQ(moved->what(), "The encrypted recording directory changed during a file operation.");
}

TEST_F(ChannelTest, NestedLeaseCountsOnceAndHoldsOffErasureUntilItsDeadline) {
  write_sealed({300});
  auto reader = channel(reading());
  const auto outer = reader->read_lease();
  {
    const auto inner = reader->read_lease();
    // The second lease on the same thread joins the first instead of adding a reader.
    EXPECT_EQ(reader->reader_count(), 1);
  }
  // The outer lease is still held, so the wait runs out. Giving up must also undo the
  // cancellation, or later reads would be refused for an erasure that did not happen.
  const auto busy = raised<RecordingBusyError>([&] { reader->cancel_and_wait_for_readers(Seconds{0.05}); });
  ASSERT_TRUE(busy);
  EXPECT_STREQ(busy->what(), "The encrypted recording is still being read.");
  EXPECT_FALSE(reader->discard_complete());
  EXPECT_EQ(reader->copy_range(0, 10).size(), 10u);  // the gate was given back
}

TEST_F(ChannelTest, ErasureRefusesNewLeasesAndForgetsTheAudio) {
  write_sealed({300});
  auto reader = channel(reading());
  // Readers are shut out from here on, before the channel is closed; the token is then handed to
  // the closing call.
  const DiscardToken token = reader->cancel_and_wait_for_readers();
  const auto refused = raised<RecordingCorruptError>([&] { reader->copy_range(0, 10); });
  ASSERT_TRUE(refused);
  EXPECT_STREQ(refused->what(), "The encrypted recording was discarded.");
  reader->close_for_discard(token);
  EXPECT_TRUE(reader->discard_complete());
  EXPECT_EQ(reader->length(), 0);
  EXPECT_EQ(reader->sync_and_seal(), 0);
  reader->append({});  // an empty append never fails
}

TEST_F(ChannelTest, ReadersFollowTheWriterWhileSeveralThreadsAppendAndRead) {
  ChannelOptions options;
  // Sixty seconds is 960000 samples. The producer queues 64000 without waiting, which could
  // overflow the default room of 48000.
  options.max_queued = Seconds{60.0};
  auto writer = channel(options);
  constexpr int kBlocks = 40;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        const std::int64_t end = writer->length();
        // Reads up to the last 1600 samples. Before the first record the range is 0 to 0, which is
        // valid and empty; later the length only grows, so the end stays in range.
        const std::int64_t start = std::max<std::int64_t>(0, end - 1600);
        const Samples part = writer->copy_range(start, end);
        EXPECT_EQ(static_cast<std::int64_t>(part.size()), end - start);
        for (std::size_t i = 0; i < part.size(); ++i) {
          // The ramp is built just long enough to hold the absolute index; being a prefix of the
          // longer one, it gives the sample the producer wrote there.
          if (part[i] != coded(ramp(static_cast<std::size_t>(start) + i + 1)[start + i])) {
            ADD_FAILURE() << "sample " << start + i;
            break;
          }
        }
        ++reads;
      }
    });
  }
  const Samples all = ramp(1600 * kBlocks);
  std::thread producer([&] {
    for (int b = 0; b < kBlocks; ++b) writer->append(std::span(all).subspan(1600 * b, 1600));
  });
  // Joined before sealing so that the last block is queued by then. The readers run on until after
  // the seal and so overlap it too.
  producer.join();
  EXPECT_EQ(writer->sync_and_seal(), 1600 * kBlocks);
  done = true;
  for (auto& t : readers) t.join();
  Samples expected;
  for (const float v : all) expected.push_back(coded(v));
  EXPECT_EQ(writer->read_all(), expected);
}

TEST_F(ChannelTest, LimitCutsAppendsWithoutError) {
  ChannelOptions options;
  options.max_duration_seconds = Seconds{0.01};  // 160 samples
  auto writer = channel(options);
  // These 100 samples fit. The next append keeps 60 of its 100 and reaches the limit, and the
  // third adds nothing, which gives 160.
  writer->append(ramp(100));
  writer->append(ramp(100));
  EXPECT_TRUE(writer->limit_reached());
  writer->append(ramp(100));
  EXPECT_EQ(writer->sync_and_seal(), 160);
}

bool all_zero(const Samples& block) {
  return std::all_of(block.begin(), block.end(), [](float v) { return v == 0.0f; });
}

TEST(SpareBlocks, AReusedBlockHoldsNoOldSamplesWhateverSizesItHeldBefore) {
  SpareBlocks spares;
  Samples block = spares.take(16000);
  const float* storage = block.data();
  // Each size in turn: as large as the block, smaller, large again, tiny.
  for (const std::size_t size : {16000u, 1600u, 16000u, 1u}) {
    // Marks the samples now held, so any that survive reuse show up. Growing from 1600 back to
    // 16000 is the telling step: old samples past index 1600 could reappear there.
    std::fill(block.begin(), block.end(), 0.5f);
    spares.give_back(std::move(block));
    block = spares.take(size);
    // Moving a vector hands over its storage, so an equal address proves that the block was
    // reused.
    ASSERT_EQ(block.data(), storage) << size;  // the same storage, not a fresh one
    ASSERT_EQ(block.size(), size);
    EXPECT_TRUE(all_zero(block)) << size;
  }
}

TEST(SpareBlocks, KeepsNoMoreThanItsBoundAndHandsOutOnlyBlocksLargeEnough) {
  SpareBlocks spares;
  for (std::size_t i = 0; i < SpareBlocks::kCapacity + 3; ++i) spares.give_back(Samples(1600, 0.25f));
  EXPECT_EQ(spares.size(), SpareBlocks::kCapacity);
  const Samples larger = spares.take(16000);  // no kept block is large enough
  EXPECT_EQ(larger.size(), 16000u);
  EXPECT_EQ(spares.size(), SpareBlocks::kCapacity);
  // The blocks taken here are dropped, not given back, so the store runs down to empty.
  for (std::size_t i = 0; i < SpareBlocks::kCapacity; ++i) EXPECT_TRUE(all_zero(spares.take(1600)));
  EXPECT_EQ(spares.size(), 0u);
  spares.give_back(Samples{});  // nothing worth keeping
  EXPECT_EQ(spares.size(), 0u);
}

TEST(RecordingCorruptIsTerminal, FoundThroughJournalCauses) {
  RecordingStorageError outer("outer");
  // The cause is set before the exception pointer is made, because make_exception_ptr stores a
  // copy of the exception.
  outer.set_cause(std::make_exception_ptr(RecordingCorruptError("inner")));
  EXPECT_TRUE(is_recording_corrupt(std::make_exception_ptr(outer)));
  EXPECT_FALSE(is_recording_corrupt(std::make_exception_ptr(core::OSError("socket", ECONNRESET))));
  EXPECT_EQ(RecordingCorruptError("x").type_token(), "RecordingCorruptError");
}

#ifndef NDEBUG
TEST(RankedMutexDeathTest, TakingALowerRankWhileHoldingAHigherOneAborts) {
  RankedMutex lifecycle(1);
  RankedMutex state(2);
  {
    // Rising ranks are allowed, so this block must pass; the same two locks in the opposite order
    // must abort. The death test runs that in a child process, which keeps the abort out of this
    // one.
    std::lock_guard a(lifecycle);
    std::lock_guard b(state);
  }
  EXPECT_DEATH(
      {
        std::lock_guard b(state);
        std::lock_guard a(lifecycle);
      },
      "lock order violated");
}
#endif

}  // namespace
}  // namespace elvarin::audio
