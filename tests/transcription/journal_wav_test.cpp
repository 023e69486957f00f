// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "audio/journal/encrypted_recording_buffer.h"
#include "audio/journal/journal_cipher.h"
#include "audio/journal/journal_file_system.h"
#include "audio/journal/journal_format.h"
#include "support/pass_through_journal_file_system.h"
#include "support/temp_dir.h"
#include "transcription/wav_reader.h"

namespace elvarin::transcription {
namespace {

// Checks that a WAV file served straight from sealed journal channels matches, byte for byte, the
// one built from the channels' float copies, and that serving it costs few file operations. The
// fixture seals 16-bit samples into channel files with its own record loop, then hands back
// read-only buffers over them. Tests pass those buffers to the WAV reader and call it with byte
// offsets and lengths. Key and binding are shared by sealing and loading, so both must change
// together. The file system passed to the recording folder counts calls, and one test resets those
// counts after setup.
constexpr std::byte kKey[32] = {std::byte{3}};
const audio::RecordBinding kBinding{"rec-1", "meet-1", "acct", "https://svc"};

// The real calls, counting opens and reads.
class CountingFileSystem final : public test_support::PassThroughJournalFileSystem {
 public:
  std::atomic<int> opens{0};
  std::atomic<int> reads{0};

  int open_at(int folder, const char* name, int flags, mode_t mode) override {
    // Counted before the call is forwarded, so an open that fails counts too.
    ++opens;
    return real().open_at(folder, name, flags, mode);
  }
  ssize_t pread(int fd, void* data, std::size_t size, off_t offset) override {
    ++reads;
    return real().pread(fd, data, size, offset);
  }
};

// The buffer needs an owner to report to; these empty overrides let it run with no session behind
// it.
class NoOwner final : public audio::RecordingChannelOwner {
 public:
  void note_durable_progress(std::string_view, std::int64_t) override {}
  void check_finalization_deadline(const audio::Deadline&) override {}
  void seal_for_recovery(audio::Seconds) override {}
  void discard_all() override {}
};

// Every 16-bit value, -32768 included (which the journal's own writer never
// stores), in an order that puts both extremes next to ordinary values.
std::vector<std::int16_t> every_value() {
  // Multiplying by an odd number modulo 65536 permutes the 16-bit values, so each appears exactly
  // once. For example, v = 1 gives 40503, stored as -25033, and v = 2 gives 81006 - 65536 = 15470.
  // The product needs unsigned arithmetic: 65535 * 40503 is past the range of a 32-bit int but
  // still fits 32 unsigned bits.
  std::vector<std::int16_t> out;
  for (int v = 0; v < 65536; ++v)
    out.push_back(static_cast<std::int16_t>((static_cast<std::uint32_t>(v) * 40503u) & 0xFFFFu));
  return out;
}

std::vector<std::int16_t> tone(std::size_t samples) {
  // The peak of 20000 stays inside the 16-bit range, and the cast drops the fraction: sample 1 is
  // 20000 * sin(0.07), about 1398.9, stored as 1398.
  std::vector<std::int16_t> out(samples);
  for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<std::int16_t>(20000 * std::sin(0.07 * i));
  return out;
}

// One channel file written record by record as the journal lays it out
// (no writer involved, so any value can be stored), then loaded for reading.
class JournalWavTest : public ::testing::Test {
 protected:
  // The sizes in `records` must not add up to more than `samples` holds, because the samples are
  // indexed unchecked; samples beyond the sum are left out of the file.
  std::unique_ptr<audio::EncryptedRecordingBuffer> channel(std::string_view name,
                                                           const std::vector<std::int16_t>& samples,
                                                           const std::vector<std::size_t>& records) {
    const auto folder = audio::RecordingFolder::open(dir_.path(), kBinding.recording_id, true, fs_);
    // An ofstream does not create missing directories, so the recording's folder has to exist by
    // now. These writes bypass fs_ and are not counted.
    std::ofstream out(dir_.path() / "recording-recovery" / kBinding.recording_id / audio::channel_file_name(name),
                      std::ios::binary | std::ios::trunc);
    const audio::JournalCipher cipher(kKey);
    std::size_t at = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      // Each header carries the record's index, its first sample and its sample count. Sizes
      // {7000, 16000, 1} give (0, 0, 7000), (1, 7000, 16000) and (2, 23000, 1).
      audio::RecordHeader header{i, at, static_cast<std::uint32_t>(records[i]), {}};
      // The nonce is filled in before the header is encoded and sealed with, so both steps see the
      // same one.
      audio::fill_random(header.nonce);
      const audio::HeaderBytes head = audio::encode_record_header(header);
      std::vector<std::byte> pcm;
      for (std::size_t s = at; s < at + records[i]; ++s) {
        // Samples are stored low byte first. Going through uint16_t keeps the shift free of sign
        // extension: -2 becomes 0xFFFE and is written as FE, FF.
        const auto bits = static_cast<std::uint16_t>(samples[s]);
        pcm.push_back(static_cast<std::byte>(bits & 0xff));
        pcm.push_back(static_cast<std::byte>(bits >> 8));
      }
      // The encoded header and the channel name are part of the associated data, so a record opens
      // only with the same header bytes and under the same name.
      const std::vector<std::byte> sealed =
          cipher.seal(header.nonce, audio::record_associated_data(kBinding, name, head), pcm);
      out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
      out.write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
      at += records[i];
    }
    // Closing flushes the stream, so the buffer built below finds the whole file on disk.
    out.close();
    audio::ChannelOptions options;
    options.writable = false;
    return std::make_unique<audio::EncryptedRecordingBuffer>(owner_, name, folder, kKey, kBinding, options);
  }

  test_support::TempDir dir_;
  CountingFileSystem fs_;
  NoOwner owner_;
};

// An upload reads the file twice in order (its hash, then its chunks): each
// channel file is opened once for both, and read many records at a time.
TEST_F(JournalWavTest, TwoPassesInOrderOpenEachChannelOnce) {
  const std::vector<std::size_t> records(20, 16000);
  const auto mic = channel("mic", tone(320000), records);
  const auto loopback = channel("loopback", tone(320000), records);
  // Zeroed after both channels are built, so the counts cover only what the WAV reader does.
  fs_.opens = 0;
  fs_.reads = 0;
  {
    const Pcm16WavReader reader = wav_reader_from_ring_buffers(*mic, loopback.get());
    const auto size = static_cast<std::int64_t>(reader.size_bytes());
    for (int pass = 0; pass < 2; ++pass) {
      for (std::int64_t at = 0; at < size; at += 65536) (void)reader.read(at, std::min<std::int64_t>(65536, size - at));
    }
  }
  // One open for each channel; reopening for the second pass would push the count past 2.
  EXPECT_EQ(fs_.opens, 2);
  // Two passes over two channels of 20 records make 80 record visits, so at most 19 reads are
  // allowed.
  EXPECT_LT(fs_.reads, 2 * 2 * 20 / 4);  // fewer than one read for every four records
}

// `loopback` gives the record sizes of whichever channel holds the tone. With mic_all_values
// false, those sizes therefore split the mic, and the loopback gets the fixed split of the
// every-value samples.
struct Layout {
  const char* name;
  bool mic_all_values;                               // else the loopback holds them
  std::optional<std::vector<std::size_t>> loopback;  // record sizes; none: mono
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the
// parameter's raw bytes.
void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class JournalWavLayouts : public JournalWavTest, public ::testing::WithParamInterface<Layout> {};

// The journal's fast path against the float copies the file used to be made
// from: the same bytes, read whole, in pieces in order and backwards.
TEST_P(JournalWavLayouts, TheFileIsTheOneItsFloatCopiesGive) {
  const Layout& layout = GetParam();
  // 64000 + 1536 = 65536, exactly the length of every_value().
  const std::vector<std::size_t> all_values_records{64000, 1536};
  std::vector<std::size_t> loopback_records = layout.loopback.value_or(std::vector<std::size_t>{});
  std::size_t loopback_samples = 0;
  for (const std::size_t n : loopback_records) loopback_samples += n;
  const auto mic = layout.mic_all_values ? channel("mic", every_value(), all_values_records)
                                         : channel("mic", tone(loopback_samples), loopback_records);
  std::unique_ptr<audio::EncryptedRecordingBuffer> loopback;
  if (layout.loopback) {
    loopback = layout.mic_all_values ? channel("loopback", tone(loopback_samples), loopback_records)
                                     : channel("loopback", every_value(), all_values_records);
  }
  const audio::Samples a = mic->read_all();
  std::string reference;
  if (loopback) {
    const audio::Samples b = loopback->read_all();
    reference = wav_bytes(a, std::span<const float>(b));
  } else {
    reference = wav_bytes(a);
  }

  const Pcm16WavReader reader = wav_reader_from_ring_buffers(*mic, loopback.get());
  const auto size = static_cast<std::int64_t>(reader.size_bytes());
  // Fatal on mismatch, since the loops below take their bounds from this size.
  ASSERT_EQ(size, static_cast<std::int64_t>(reference.size()));
  // The odd sizes make reads start and end in the middle of a two-byte sample; the last entry
  // reads the file in one call.
  for (const std::int64_t piece : {std::int64_t{7}, std::int64_t{45}, std::int64_t{4099}, std::int64_t{256001}, size}) {
    std::string joined;
    for (std::int64_t at = 0; at < size; at += piece) joined += *reader.read(at, std::min(piece, size - at));
    // Comparing inside EXPECT_TRUE keeps a failure from printing both binary strings.
    EXPECT_TRUE(joined == reference) << "pieces of " << piece;
  }
  std::string backwards;
  // Each piece ends where the previous one began, and the start is clamped to 0. A size of 250000
  // would give [149997, 250000), [49994, 149997) and [0, 49994), each inserted in front.
  for (std::int64_t end = size; end > 0; end -= 100003) {
    const std::int64_t start = std::max<std::int64_t>(0, end - 100003);
    backwards.insert(0, *reader.read(start, end - start));
  }
  EXPECT_TRUE(backwards == reference);
}

// The mic has 65536 samples against 23001 in the first layout, and 30003 against 65536 in the
// second, so each channel runs out first once. The names become test name suffixes and must stay
// unique, with only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, JournalWavLayouts,
                         ::testing::Values(Layout{"mic_longer", true, std::vector<std::size_t>{7000, 16000, 1}},
                                           Layout{"loopback_longer", false, std::vector<std::size_t>{30000, 3}},
                                           Layout{"mono", true, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::transcription
