// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/journal/journal_cipher.h"
#include "audio/journal/journal_deadline.h"
#include "audio/journal/journal_errors.h"
#include "audio/journal/journal_format.h"
#include "audio/journal/ranked_mutex.h"
#include "audio/journal/recording_channel_owner.h"
#include "audio/journal/recording_folder.h"
#include "audio/sample_buffer.h"
#include "core/clock.h"
#include "security/secure_bytes.h"

namespace elvarin::audio {

// Limits of one channel, from the journal manager's options.
struct ChannelOptions {
  bool writable = true;
  bool repair_torn_tail = false;
  Seconds max_duration_seconds{7200.0};
  std::int64_t minimum_free_bytes = DEFAULT_MINIMUM_FREE_BYTES;
  Seconds max_write_seconds = DEFAULT_MAX_WRITE_SECONDS;
  Seconds sync_interval = DEFAULT_SYNC_INTERVAL_SECONDS;
  Seconds max_queued = DEFAULT_MAX_QUEUED_SECONDS;
  // Channels loading at the same time, which share the processors between
  // their scans.
  unsigned concurrent_loads = 1;
};

// Input blocks the writer has drained, zeroed, kept for appenders to fill
// again, so a steady recording neither allocates nor frees a block per
// record. Holds at most kCapacity blocks; any thread.
class SpareBlocks {
 public:
  static constexpr std::size_t kCapacity = 8;

  SpareBlocks() { blocks_.reserve(kCapacity); }

  // `count` zero samples, in a kept block large enough when there is one.
  Samples take(std::size_t count);
  // Zeroes `block`, then keeps it unless kCapacity are kept already.
  void give_back(Samples&& block) noexcept;
  std::size_t size() const;

 private:
  // A leaf: taken while holding no other lock, and nothing is taken under it.
  mutable RankedMutex mutex_{lock_rank::kSpareBlocks};
  std::vector<Samples> blocks_;  // every sample zero
};

// Opaque token of one erasure holding a channel's reader gate.
using DiscardToken = std::uint64_t;
// A token no other erasure or reader cancellation of the process holds.
DiscardToken new_discard_token() noexcept;

// One audio channel of a recording journal ("mic" or "loopback"): a
// disk-backed, authenticated store of mono 16 kHz samples in one channel
// file. Audio callbacks only queue copies; one writer thread encrypts them
// into records and appends them durably; readers decrypt bounded ranges
// record by record under a read lease; sealing flushes and closes the file;
// discarding stops everything and drops the key.
//
// Threads: append and remaining_queue_samples are for audio callbacks
// (brief state lock, no I/O, no encryption); the writer thread
// "elvarin-recording-<channel>" does every write; reads, seal and erasure
// run on any other thread.
//
// Locks: the lifecycle lock (reader gate, discard owner) may be held while
// taking the state lock (everything else), never the reverse; debug builds
// abort on a violation. No channel lock is held while reporting progress to
// the owner, encrypting, writing or decrypting.
//
// Memory: every buffer that held plaintext audio (input copies, queued
// blocks, joined records, 16-bit copies, decrypted records, partial
// results) is zeroed before it is released.
class EncryptedRecordingBuffer final : public SampleBuffer {
 public:
  // Loads the channel file (scanning and authenticating every record,
  // cutting a torn tail when allowed) and, for a writable channel, opens it
  // for appending and starts the writer. `journal` must outlive the buffer.
  EncryptedRecordingBuffer(RecordingChannelOwner& journal, std::string_view channel,
                           std::shared_ptr<const RecordingFolder> folder, std::span<const std::byte> audio_key,
                           RecordBinding binding, ChannelOptions options,
                           const core::MonotonicClock& clock = core::system_monotonic_clock());
  // Stops and joins the writer and closes the file; queued audio is zeroed.
  ~EncryptedRecordingBuffer() override;

  int sample_rate() const override { return kJournalSampleRate; }
  std::optional<Seconds> max_duration_seconds() const override { return options_.max_duration_seconds; }
  void append(std::span<const float> samples) override;
  bool limit_reached() const override;
  Samples read_all() const override;
  Samples copy_range(std::int64_t start, std::int64_t end) const override;
  Seconds duration_seconds() const override;
  std::int64_t length() const override;
  // Discards the whole two-channel journal through its owner.
  void zero() override;
  std::optional<std::string> storage_error() const override;
  std::optional<std::int64_t> remaining_queue_samples() const override;

  RecordingChannelOwner& session() const noexcept { return journal_; }
  std::string_view channel() const noexcept { return channel_; }
  std::vector<StorageFailure> storage_failures() const;
  bool reader_activity() const;
  int reader_count() const;
  bool discard_complete() const noexcept { return discarded_.load(); }
  bool writer_alive() const;

  // Keeps the cipher and the file alive for one bounded read; re-entrant
  // per thread. RecordingCorruptError "The encrypted recording was
  // discarded." while an erasure owns the gate or after it.
  class ReadLease {
   public:
    ~ReadLease();
    ReadLease(const ReadLease&) = delete;
    ReadLease& operator=(const ReadLease&) = delete;

   private:
    friend class EncryptedRecordingBuffer;
    explicit ReadLease(const EncryptedRecordingBuffer& owner);
    const EncryptedRecordingBuffer& owner_;
  };
  [[nodiscard]] ReadLease read_lease() const { return ReadLease(*this); }

  // Reads the channel front to back for one consumer; below.
  class SequentialReader;

  // Takes the reader gate with a fresh token and waits for current readers
  // (5.0 s by default); gives the gate back when waiting fails.
  DiscardToken cancel_and_wait_for_readers(std::optional<Seconds> timeout = std::nullopt);

  // Stops the writer, flushes and closes the file; the final length.
  std::int64_t sync_and_seal(const Deadline& deadline = std::nullopt);
  // Flushes a loaded file before its manifest is promoted.
  void ensure_recovery_durable();
  // Seals the owning journal within the time-out, keeping the audio.
  void preserve_for_recovery(Seconds timeout = Seconds{2.0});

  // The erasure side, for the journal and its manager.
  bool mark_discarding(DiscardToken token);
  void cancel_discarding(DiscardToken token);
  void wait_for_readers(std::chrono::steady_clock::time_point deadline, DiscardToken token);
  void close_for_discard(DiscardToken token, const Deadline& deadline = std::nullopt);
  void record_failure(std::string step, const std::exception_ptr& error = nullptr, std::string detail = {});

 private:
  struct Record {
    std::uint64_t sequence;
    std::uint64_t start;
    std::uint32_t count;
    std::uint64_t offset;
    std::uint64_t size;
    HeaderBytes header;
  };

  // What the writer reuses from record to record, so writing a record
  // allocates nothing once the buffers have grown to the largest record.
  // Touched by the writer thread only; dropped when the writer ends.
  struct WriterScratch {
    WriterScratch(const JournalCipher& cipher, std::string associated_data, SpareBlocks& spares);
    // Zeroes every plaintext copy of the record just written; its blocks go
    // back to the spares.
    void clear_record() noexcept;
    // A fresh random nonce, drawn with others in one call to the generator.
    void next_nonce(std::span<std::byte, kNonceBytes> out);

    JournalSealer sealer;
    SpareBlocks& spares;
    std::vector<Samples> blocks;   // taken from the queue for one record
    Samples joined;                // several blocks as one record
    PcmBytes pcm;                  // 16-bit copy of one chunk of the record
    std::vector<std::byte> bytes;  // header, ciphertext and tag as written
    std::string associated_data;   // the channel's binding, then the header
    std::array<std::byte, 32 * kNonceBytes> nonces{};
    std::size_t nonces_used = 32;  // none drawn yet
  };

  void load();
  void writer_loop();
  void append_record(WriterScratch& scratch);
  Samples read_record(const Record& record) const;
  void set_writer_failure(const std::string& message);
  void request_stop_and_drop_queue();
  bool join_writer(std::chrono::steady_clock::time_point until);
  std::string read_state() const;
  [[noreturn]] void throw_fatal_locked() const;

  RecordingChannelOwner& journal_;
  const std::string channel_;
  const std::string file_name_;
  const std::shared_ptr<const RecordingFolder> folder_;
  const RecordBinding binding_;
  const ChannelOptions options_;
  const core::MonotonicClock& clock_;
  const std::int64_t max_samples_;
  const std::int64_t max_queued_samples_;

  // Lifecycle lock (rank 1): the reader gate.
  mutable RankedMutex lifecycle_mutex_{lock_rank::kChannelLifecycle};
  mutable std::condition_variable_any lifecycle_changed_;
  mutable int readers_ = 0;
  mutable std::map<std::thread::id, int> lease_depth_;
  std::optional<DiscardToken> discard_owner_;
  std::atomic<bool> discarded_{false};

  // State lock (rank 2): everything else.
  mutable RankedMutex state_mutex_{lock_rank::kChannelState};
  mutable std::condition_variable_any state_changed_;
  // Signalled when the writer ends, so a join is not woken by every record.
  mutable std::condition_variable_any writer_ended_;
  std::shared_ptr<const JournalCipher> cipher_;
  // Deques: growing them never copies a long recording's index while the
  // state lock is held.
  std::deque<Record> index_;
  std::deque<std::int64_t> starts_;
  std::int64_t length_ = 0;
  std::int64_t accepted_ = 0;
  bool limit_reached_ = false;
  bool writable_ = false;
  std::optional<std::string> fatal_error_;
  std::vector<StorageFailure> failures_;
  std::optional<std::string> durability_error_;
  std::chrono::steady_clock::time_point last_flush_;
  std::deque<Samples> queue_;
  std::int64_t queued_samples_ = 0;
  bool stop_ = false;
  bool writer_running_ = false;
  int fd_ = -1;
  SpareBlocks spares_;
  std::unique_ptr<WriterScratch> scratch_;
  std::thread writer_;
  std::thread::id writer_id_;
};

// A channel read from front to back by one consumer (the upload's WAV
// encoder, which reads a recording twice in order): one descriptor held open
// for the reader's life, the ciphertext of several records read at once,
// and each record decrypted once however many reads it serves. Any range
// may be asked for; ranges in order are what it is fast at.
//
// Memory: the last record decrypted is kept, in a self-wiping buffer, until
// the next one replaces it or the reader ends. A caller holds a read lease
// for the reader's whole life (the upload does), so that an erasure waits
// for the descriptor and the kept record too.
// Thread: one at a time. The reader must not outlive its channel.
class EncryptedRecordingBuffer::SequentialReader {
 public:
  explicit SequentialReader(const EncryptedRecordingBuffer& channel) : channel_(channel) {}
  // Closes the descriptor.
  ~SequentialReader();
  SequentialReader(const SequentialReader&) = delete;
  SequentialReader& operator=(const SequentialReader&) = delete;

  // The first samples of [start, end) as the journal's 16-bit
  // little-endian values: those of the record holding `start`, at most
  // end - start of them; none when start == end. The view stays valid
  // until the next read. Under a read lease, with copy_range's refusals
  // and read failures (logged the same way).
  std::span<const std::byte> read(std::int64_t start, std::int64_t end);

 private:
  // The kept plaintext of `record`, read and decrypted when it is another.
  std::span<const std::byte> plaintext(const Record& record, const JournalCipher& cipher, std::uint64_t indexed_end);
  void close() noexcept;

  const EncryptedRecordingBuffer& channel_;
  int fd_ = -1;
  std::vector<std::byte> sealed_;    // ciphertext of consecutive records
  std::uint64_t sealed_offset_ = 0;  // file offset of sealed_[0]
  std::string associated_data_;      // the channel's binding, then a header
  std::optional<security::SecureBytes> plain_;
  std::uint64_t plain_offset_ = 0;  // file offset of the record in plain_
};

}  // namespace elvarin::audio
