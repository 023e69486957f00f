// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/journal/encrypted_recording_buffer.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "audio/journal/channel_scan.h"
#include "audio/journal/journal_diagnostics.h"
#include "core/error.h"
#include "core/thread_role.h"
#include "security/zero_buffer.h"

namespace elvarin::audio {
namespace {

// A batch this large is written without further waiting. append() wakes the writer as the queue
// crosses this count, and writer_loop() stops gathering blocks once it has taken as many.
constexpr std::int64_t kCoalesceSamples = 16000;
// Longest time the writer holds back a small batch in the hope of more audio. It limits both the
// number of tiny records and the delay before a short append reaches the file.
constexpr auto kCoalesceWait = std::chrono::milliseconds(250);
// Used where the caller gives no deadline or timeout: when sealing, when waiting for readers and
// when closing for a discard.
constexpr Seconds kDefaultJoin{5.0};
// Manifest failures do not stop the writer, so they could recur at each sync. record_failure()
// keeps this many and drops later ones.
constexpr std::size_t kMaxManifestFailures = 3;
// Samples coded and sealed at a time by the writer (8 KiB of 16-bit values).
constexpr std::size_t kCodingChunkSamples = 4096;

// Covers two causes: an append that would overfill the queue, and a record that took longer than
// max_write_seconds to write.
constexpr const char* kCouldNotKeepUp =
    "Secure recording storage could not keep up. Recording was stopped to avoid losing audio.";
constexpr const char* kDiskTooFull =
    "The disk is too full to continue recording safely. Free space, then recover the encrypted recording.";
// Chosen by writer_loop() when a core::OSError ended the writer. A RecordingStorageError keeps its
// own message, and the remaining kinds get kStorageFailed.
constexpr const char* kBecameUnavailable =
    "Secure recording storage became unavailable. Recording was stopped to avoid losing audio.";
constexpr const char* kStorageFailed = "Secure recording storage failed. Recording was stopped to avoid losing audio.";
constexpr const char* kNotDurable = "Secure recording storage could not durably flush audio.";
constexpr const char* kDiscardedRead = "The encrypted recording was discarded.";
constexpr const char* kGateOwned = "Another operation owns the recording reader gate.";

// Shared by all buffers of the process, so two discards started on different channels do not hold
// equal tokens. Starts at 1.
std::atomic<DiscardToken> g_next_token{1};

std::chrono::steady_clock::duration as_duration(Seconds seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(seconds);
}

// Called inside a catch block with std::current_exception(), so the low-level error travels with
// the RecordingCorruptError that callers see.
[[noreturn]] void corrupt(const char* message, std::exception_ptr cause = nullptr) {
  RecordingCorruptError error(message);
  error.set_cause(std::move(cause));
  throw error;
}

// A read failure is logged with its stage, then raised.
[[noreturn]] void read_failed(std::string_view stage, const char* message, std::exception_ptr cause = nullptr) {
  RecordingCorruptError error(message);
  error.set_cause(cause);
  note_read_failed(stage, std::make_exception_ptr(error));
  throw error;
}

// Turns an errno value saved earlier into an exception pointer without throwing, so
// record_failure() can treat it like a caught error.
std::exception_ptr os_error(const char* message, int errno_value) {
  return std::make_exception_ptr(core::OSError(message, errno_value));
}

// True when the error already brings its list of failures, which means the step that threw it has
// recorded the entry itself. append_record() uses this to avoid a second entry for one fault: the
// free-space branches record first and throw with the list, while a plain RecordingStorageError
// has none and is recorded in the catch.
bool carries_failures(const std::exception_ptr& error) {
  try {
    // An exception_ptr does not reveal its type; rethrowing it here is how the type is examined.
    std::rethrow_exception(error);
  } catch (const RecordingStorageError& storage) {
    return !storage.failures().empty();
  } catch (...) {
    return false;
  }
}

}  // namespace

DiscardToken new_discard_token() noexcept { return g_next_token.fetch_add(1); }

// load() fills the index before the writer thread exists, which is why it can do so without
// state_mutex_. Both limits are converted from seconds to samples and rounded down, and the queue
// limit is at least 1. In a writable buffer the writer then becomes the one thread that extends
// the file and the index.
EncryptedRecordingBuffer::EncryptedRecordingBuffer(RecordingChannelOwner& journal, std::string_view channel,
                                                   std::shared_ptr<const RecordingFolder> folder,
                                                   std::span<const std::byte> audio_key, RecordBinding binding,
                                                   ChannelOptions options, const core::MonotonicClock& clock)
    : journal_(journal),
      channel_(channel),
      file_name_(channel_file_name(channel)),
      folder_(std::move(folder)),
      binding_(std::move(binding)),
      options_(options),
      clock_(clock),
      max_samples_(static_cast<std::int64_t>(std::floor(kJournalSampleRate * options.max_duration_seconds.count()))),
      max_queued_samples_(std::max<std::int64_t>(
          1, static_cast<std::int64_t>(std::floor(kJournalSampleRate * options.max_queued.count())))),
      cipher_(std::make_shared<const JournalCipher>(audio_key)),
      last_flush_(clock.now()) {
  load();
  // A buffer that is not writable opens no append descriptor and starts no writer; it serves reads
  // from the index that load() built.
  if (!options_.writable) return;
  // The associated data ends with a record header. An all-zero one reserves that space here, and
  // append_record() overwrites it for each record.
  const HeaderBytes no_header{};
  scratch_ = std::make_unique<WriterScratch>(*cipher_, record_associated_data(binding_, channel_, no_header), spares_);
  try {
    JournalLogContext context(kOwnerChannel, "open");
    const std::optional<int> fd =
        folder_->open_file(file_name_, O_WRONLY | O_APPEND | O_CREAT, true, "channel_open", 0600);
    if (!fd) throw RecordingStorageError("The secure recording channel could not be created.");
    fd_ = *fd;
  } catch (const core::OSError&) {
    RecordingStorageError error("The secure recording channel could not be created.");
    error.set_cause(std::current_exception());
    throw error;
  }
  writable_ = true;
  // Set before the thread starts, because the writer clears it when it ends. Setting it afterwards
  // could overwrite that and leave join_writer() waiting for a thread that is already gone.
  writer_running_ = true;
  writer_ = std::thread([this] { writer_loop(); });
  // Lets join_writer() and sync_and_seal() recognise a call made on the writer thread, which
  // cannot join itself.
  writer_id_ = writer_.get_id();
}

// Audio still queued is dropped, while a batch the writer has already taken is finished first. The
// join has no time limit, and the descriptor is closed only after it, so it cannot disappear under
// a write. Nothing is fsynced here; that is the work of sync_and_seal().
EncryptedRecordingBuffer::~EncryptedRecordingBuffer() {
  request_stop_and_drop_queue();
  if (writer_.joinable()) writer_.join();
  std::unique_lock lock(state_mutex_);
  if (fd_ >= 0) {
    (void)folder_->close_file(fd_, "channel_close");
    fd_ = -1;
  }
}

// Rebuilds the index from the file by authenticating its records front to back, and cuts a torn
// tail when options allow it. A journal error leaves unchanged; an operating system error is
// turned into a corruption error that keeps the cause.
void EncryptedRecordingBuffer::load() {
  JournalLogContext context(kOwnerRecordRead, options_.writable ? "open" : "sealed");
  JournalFileSystem& fs = folder_->fs();
  std::optional<int> fd;
  try {
    // Write access is asked for only when a torn tail may have to be truncated.
    fd =
        folder_->open_file(file_name_, options_.repair_torn_tail ? O_RDWR : O_RDONLY, options_.writable, "record_scan");
    // Without a file there is nothing to index, and the recording loads with no records.
    if (!fd) return;
    struct stat info {};
    if (fs.fstat(*fd, &info) != 0) core::raise_os_error("recording journal fstat failed", errno);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const HeaderBytes no_header{};
    const ChannelScan scan =
        scan_channel(fs, *fd, size, *cipher_, record_associated_data(binding_, channel_, no_header),
                     scan_threads(size, options_.concurrent_loads));
    // Running total of the counts, equal to each record's start because the scan demands that
    // starts follow on without gaps. Records of 16000 and 8000 samples give starts_ of 0 and 16000
    // and a length of 24000.
    std::int64_t samples = 0;
    for (const ScannedRecord& found : scan.records) {
      index_.push_back(Record{found.header.sequence, found.header.start_sample, found.header.sample_count, found.offset,
                              found.size, found.header_bytes});
      starts_.push_back(samples);
      samples += found.header.sample_count;
    }
    const std::optional<std::uint64_t>& torn = scan.torn;
    if (torn) {
      // Without permission to repair, a cut tail makes the whole load fail and the file is left as
      // it was.
      if (!options_.repair_torn_tail) corrupt("The encrypted recording has a torn tail.");
      try {
        // The descriptor is checked against the file name before anything is cut. Truncating at
        // the torn record's offset makes the file end with its last whole record. New records are
        // appended at the end, so leftover bytes there would stand between old and new records and
        // break the next scan.
        folder_->validate_open_file(file_name_, *fd);
        if (fs.ftruncate(*fd, static_cast<off_t>(*torn)) != 0) {
          core::raise_os_error("recording journal truncate failed", errno);
        }
        // The shorter length is flushed before the buffer accepts audio that will be appended
        // behind it.
        if (fs.fsync(*fd) != 0) core::raise_os_error("recording journal fsync failed", errno);
      } catch (const core::OSError&) {
        corrupt("The interrupted recording tail could not be repaired.", std::current_exception());
      }
    }
    // Published only after a needed repair has succeeded. The two counts are equal because nothing
    // is queued yet.
    length_ = samples;
    accepted_ = samples;
  } catch (const RecordingJournalError&) {
    if (fd) (void)folder_->close_file(*fd, "record_scan");
    throw;
  } catch (const core::OSError&) {
    if (fd) (void)folder_->close_file(*fd, "record_scan");
    corrupt("The encrypted recording cannot be read.", std::current_exception());
  }
  (void)folder_->close_file(*fd, "record_scan");
}

// Reuses the first spare whose capacity is large enough, not the tightest fit. Without one, the
// block is allocated by the resize, which happens after the lock is released so that other threads
// do not wait for it.
Samples SpareBlocks::take(std::size_t count) {
  Samples block;
  {
    std::unique_lock lock(mutex_);
    const auto fits =
        std::find_if(blocks_.begin(), blocks_.end(), [&](const Samples& b) { return b.capacity() >= count; });
    if (fits != blocks_.end()) {
      block = std::move(*fits);
      // Fills the gap with the last spare, so removal does not shift the others. The test avoids
      // moving the last spare onto itself.
      if (fits != blocks_.end() - 1) *fits = std::move(blocks_.back());
      blocks_.pop_back();
    }
  }
  // Within the capacity: no allocation, and the samples are already zero.
  block.resize(count);
  return block;
}

void SpareBlocks::give_back(Samples&& block) noexcept {
  // A block without storage has nothing to wipe and would be useless as a spare.
  if (block.capacity() == 0) return;
  // Kept at full size: a later take only shrinks it, so nothing is zeroed twice
  // and no old sample hides beyond the end of a smaller one.
  block.resize(block.capacity());
  // Wiped before the lock is taken, so take() is not held up by it. When the pool is full the
  // block stays with the caller, already zeroed, and is freed there.
  security::zero_buffer(block);
  std::unique_lock lock(mutex_);
  if (blocks_.size() < kCapacity) blocks_.push_back(std::move(block));  // reserved: never allocates
}

std::size_t SpareBlocks::size() const {
  std::unique_lock lock(mutex_);
  return blocks_.size();
}

EncryptedRecordingBuffer::WriterScratch::WriterScratch(const JournalCipher& cipher, std::string associated_data,
                                                       SpareBlocks& spares)
    : sealer(cipher.sealer()),
      spares(spares),
      pcm(2 * kCodingChunkSamples),
      associated_data(std::move(associated_data)) {
  // Clearing the vector keeps this room, so taking up to 32 blocks under state_mutex_ needs no
  // allocation. Larger batches still work by growing it.
  blocks.reserve(32);
}

// Runs after each record, written or failed, and once more when the writer ends. The buffers are
// zeroed before they are cleared because clear() only resets the size and would leave the samples
// in memory. The output bytes are not touched, since they hold a header, ciphertext and tag and no
// plaintext. It must not throw, as append_record() calls it while handling an exception.
void EncryptedRecordingBuffer::WriterScratch::clear_record() noexcept {
  security::zero_buffer(joined);
  joined.clear();
  security::zero_buffer(pcm);
  for (Samples& block : blocks) spares.give_back(std::move(block));
  blocks.clear();
}

// Hands out nonces from a block of random bytes drawn in one go. A nonce must not repeat under one
// key, so each slot is passed over for good once it has been used.
void EncryptedRecordingBuffer::WriterScratch::next_nonce(std::span<std::byte, kNonceBytes> out) {
  if (nonces_used * kNonceBytes == nonces.size()) {
    fill_random(nonces);
    // Reset only after the refill has returned. If fill_random() throws, the counter still stands
    // at the end and the next call refills, instead of handing out slots that were already used
    // and zeroed.
    nonces_used = 0;
  }
  const auto from = nonces.begin() + static_cast<std::ptrdiff_t>(nonces_used * kNonceBytes);
  std::copy(from, from + kNonceBytes, out.begin());
  std::fill(from, from + kNonceBytes, std::byte{0});  // each is handed out once
  ++nonces_used;
}

// The caller holds state_mutex_ and has made sure that fatal_error_ is set. failures_ is read
// directly because storage_failures() would take the same lock again.
void EncryptedRecordingBuffer::throw_fatal_locked() const { throw RecordingStorageError(*fatal_error_, failures_); }

// Copies the samples into a queued block and returns without waiting for the disk. Either the part
// that fits under the recording limit is queued or the call throws; samples beyond the limit are
// dropped, and limit_reached_ reports it. An empty append returns before any check.
void EncryptedRecordingBuffer::append(std::span<const float> samples) {
  if (samples.empty()) return;
  // Taking and filling the block happens before the lock, so the writer and other callers are not
  // held up by the copy.
  Samples block = spares_.take(samples.size());
  std::copy(samples.begin(), samples.end(), block.begin());
  std::unique_lock lock(state_mutex_);
  if (discarded_.load()) throw RecordingStorageError("The secure recording was already discarded.");
  // Tested before stop_, because set_writer_failure() sets both and the caller should learn the
  // cause rather than hear that the recording is sealed.
  if (fatal_error_) throw_fatal_locked();
  if (!writable_ || fd_ < 0 || stop_) throw RecordingStorageError("The secure recording is sealed.");
  // accepted_ includes samples still in the queue, so a slow disk does not let the recording run
  // past its limit.
  const std::int64_t room = max_samples_ - accepted_;
  if (room <= 0) {
    limit_reached_ = true;
    return;
  }
  auto size = static_cast<std::int64_t>(block.size());
  // Filling the room exactly also counts as reaching the limit. With room for 10 samples, an
  // append of 10 is kept whole and one of 25 keeps its first 10; both set the flag.
  if (size >= room) {
    size = room;
    limit_reached_ = true;
  }
  // The append is refused whole, and the error is permanent: later appends throw it too. The queue
  // may be filled exactly to its limit. Blocks queued earlier stay, and the writer still writes
  // them.
  if (queued_samples_ + size > max_queued_samples_) {
    failures_.push_back(StorageFailure{"queue_overflow", std::nullopt, std::nullopt, std::nullopt, channel_,
                                       fmt::format("queued_samples={}, append_samples={}, max_queued_samples={}",
                                                   queued_samples_, size, max_queued_samples_)});
    fatal_error_ = kCouldNotKeepUp;
    throw_fatal_locked();
  }
  if (size == static_cast<std::int64_t>(block.size()) && size <= kMaxRecordSamples) {
    queue_.push_back(std::move(block));  // the usual case: no second copy
  } else {
    // No queued block may be longer than one record, because the writer takes the first block of a
    // batch whatever its size. An append of 150000 samples becomes pieces of 64000, 64000 and
    // 22000.
    for (std::int64_t at = 0; at < size; at += kMaxRecordSamples) {
      const std::int64_t piece = std::min<std::int64_t>(kMaxRecordSamples, size - at);
      queue_.emplace_back(block.begin() + at, block.begin() + at + piece);
    }
  }
  // The writer waits only for a first block or for a full record's worth;
  // waking it for every block would have it fight appenders for the lock.
  const std::int64_t before = queued_samples_;
  queued_samples_ += size;
  accepted_ += size;
  // True for the append that starts a queue and for the one that crosses 16000. Going from 15000
  // to 17000 samples wakes the writer; going from 17000 to 19000 does not.
  const bool wake = before == 0 || (before < kCoalesceSamples && queued_samples_ >= kCoalesceSamples);
  lock.unlock();
  if (wake) state_changed_.notify_all();
}

// Each turn waits for audio, gathers blocks, writes them as one record, fsyncs when the interval
// has passed and then reports the durable length. After a plain stop it keeps going until the
// queue is empty; the first write or sync error ends it at once. Both ways out pass through the
// same cleanup below the loop.
void EncryptedRecordingBuffer::writer_loop() {
  core::ThreadRole::set_current("elvarin-recording-" + channel_);
  WriterScratch& scratch = *scratch_;
  for (;;) {
    {
      std::unique_lock lock(state_mutex_);
      state_changed_.wait(lock, [&] { return !queue_.empty() || stop_; });
      // The wait ended with an empty queue, so stop_ is set and everything queued has been
      // written.
      if (queue_.empty()) break;
      // Once a stop is requested no more audio will come, so the rest is written without the
      // gathering delay.
      if (!stop_) {
        const auto until = std::chrono::steady_clock::now() + kCoalesceWait;
        state_changed_.wait_until(lock, until, [&] { return stop_ || queued_samples_ >= kCoalesceSamples; });
      }
      // A stop that dropped the queue during the wait leaves nothing to write.
      if (queue_.empty()) break;
      // Only the blocks' handles move here; joining, coding, sealing and
      // writing happen after the lock is released.
      std::int64_t taken = 0;
      // Takes blocks until at least 16000 samples are gathered, without exceeding the 64000 a
      // record may hold. Sixteen blocks of 1000 make one record. With blocks of 10000 and 60000
      // the first is written alone, since together they would be 70000.
      while (!queue_.empty() && taken < kCoalesceSamples) {
        const auto next = static_cast<std::int64_t>(queue_.front().size());
        if (!scratch.blocks.empty() && taken + next > kMaxRecordSamples) break;
        scratch.blocks.push_back(std::move(queue_.front()));
        queue_.pop_front();
        taken += next;
      }
      // The queue space is released before the write, so appenders can fill it again while this
      // batch goes to disk.
      queued_samples_ -= taken;
    }

    // Stays empty unless this turn fsynced, so the owner is told of progress only for samples that
    // were flushed.
    std::optional<std::int64_t> durable;
    // Names the stage for the failure entry. Errors in the write stage are recorded by
    // append_record(), which is why the catch below skips them.
    std::string step = "write";
    try {
      const auto began = clock_.now();
      append_record(scratch);
      const auto took = clock_.now() - began;
      step = "fsync";
      // Tested only after a record was written. When audio stops coming, the latest records wait
      // for the next one or for sync_and_seal() to be flushed.
      if (clock_.now() - last_flush_ >= as_duration(options_.sync_interval)) {
        int fd = -1;
        {
          // Only the number is copied under the lock; holding it through fsync would block
          // append() for as long as the disk takes.
          std::unique_lock lock(state_mutex_);
          fd = fd_;
        }
        if (fd < 0) throw RecordingStorageError("The secure recording file was closed.");
        if (folder_->fs().fsync(fd) != 0) core::raise_os_error("recording journal fsync failed", errno);
        last_flush_ = clock_.now();
        std::unique_lock lock(state_mutex_);
        // Only this thread adds to length_, so it still names exactly the samples that the fsync
        // covered.
        durable = length_;
      }
      // The slow record is written and stays indexed. The error makes later appends throw, while
      // this loop goes on and saves what is already queued.
      if (took > as_duration(options_.max_write_seconds)) {
        const double seconds = std::chrono::duration<double>(took).count();
        std::unique_lock lock(state_mutex_);
        failures_.push_back(StorageFailure{
            "slow_write", std::nullopt, std::nullopt, std::nullopt, channel_,
            fmt::format("elapsed_seconds={}, max_write_seconds={}", seconds, options_.max_write_seconds.count())});
        if (!fatal_error_) fatal_error_ = kCouldNotKeepUp;
      }
      step = "manifest";
      if (durable) {
        try {
          // The audio is already durable when this runs, so a failure of these two kinds is noted
          // and writing continues. The call is made without state_mutex_.
          journal_.note_durable_progress(channel_, *durable);
        } catch (const core::OSError&) {
          record_failure("manifest", std::current_exception());
        } catch (const RecordingJournalError&) {
          record_failure("manifest", std::current_exception());
        }
      }
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      if (step != "write") record_failure(step, error);
      std::string message = kStorageFailed;
      try {
        // Rethrown to pick the text that callers will see from storage_error() and from later
        // appends.
        std::rethrow_exception(error);
      } catch (const RecordingStorageError& storage) {
        message = storage.message();
      } catch (const core::OSError&) {
        message = kBecameUnavailable;
      } catch (...) {
        // Anything else keeps the generic text.
      }
      set_writer_failure(message);
      break;
    }
    state_changed_.notify_all();
  }
  // The sealer's key schedule and the plaintext buffers go with the writer.
  scratch.clear_record();
  // The local reference to the scratch dangles from here on and must not be used again.
  scratch_.reset();
  std::unique_lock lock(state_mutex_);
  // Cleared after the scratch is gone, so a thread woken in join_writer() knows that the key
  // material and plaintext buffers have been released and that the join will be short.
  writer_running_ = false;
  state_changed_.notify_all();
  writer_ended_.notify_all();
}

// Writes the gathered blocks as one record: header, ciphertext, tag. The index and length_ change
// only after the whole record is written, so readers cannot find a partial one. If the write fails
// midway, the writer ends and the partial bytes remain as a tail that load() can cut off. A
// failure is recorded once with its step and then passed on.
void EncryptedRecordingBuffer::append_record(WriterScratch& scratch) {
  std::string step = "write";
  try {
    std::span<const float> samples;
    // A batch of one block is sealed from the block itself, without a joined copy. The span stays
    // valid until clear_record() gives the block back.
    if (scratch.blocks.size() == 1) {
      samples = scratch.blocks.front();
    } else {
      for (const Samples& block : scratch.blocks)
        scratch.joined.insert(scratch.joined.end(), block.begin(), block.end());
      samples = scratch.joined;  // the separate blocks are zeroed with the record
    }
    // A record holds 1 to 64000 samples; an empty one would break the index.
    if (samples.empty()) throw core::ValueError("a recording journal record needs at least one sample");
    int fd = -1;
    {
      std::unique_lock lock(state_mutex_);
      fd = fd_;
    }
    if (fd < 0) throw RecordingStorageError("The secure recording writer is no longer available.");
    step = "validate";
    // The file is append-only and written by this thread alone, so its size
    // at the identity test is where the record lands: no seek is needed.
    const struct stat handle = folder_->validate_open_file(file_name_, fd);

    step = "free_space";
    const std::uint64_t needed = record_size(samples.size());
    const std::optional<std::uint64_t> free = folder_->free_bytes();
    if (!free) {
      // errno is copied first, because the calls that follow may change it.
      const int failure = errno;
      record_failure("free_space", os_error("free space query failed", failure));
      throw RecordingStorageError("Elvarin could not verify free space for secure recording.", storage_failures());
    }
    // The first test guards the subtraction in the second: with 1000 bytes free and 1500 needed,
    // the unsigned difference would wrap to a huge number and pass. A negative minimum counts as
    // 0.
    if (*free < needed ||
        *free - needed < static_cast<std::uint64_t>(std::max<std::int64_t>(0, options_.minimum_free_bytes))) {
      {
        std::unique_lock lock(state_mutex_);
        if (!fatal_error_) fatal_error_ = kDiskTooFull;
      }
      // Recorded before the throw, so the exception carries a non-empty list and the catch below
      // adds no second entry.
      record_failure("free_space", nullptr, kDiskTooFull);
      throw RecordingStorageError(kDiskTooFull, storage_failures());
    }

    step = "write";
    RecordHeader header;
    scratch.next_nonce(header.nonce);
    {
      std::unique_lock lock(state_mutex_);
      // These are the values scan_channel() demands on the next load. After records of 16000 and
      // 8000 samples, the next one gets sequence 2 and start 24000.
      header.sequence = index_.size();
      header.start_sample = static_cast<std::uint64_t>(length_);
    }
    header.sample_count = static_cast<std::uint32_t>(samples.size());
    const HeaderBytes head = encode_record_header(header);
    // The associated data ends with the header; only that part changes.
    std::memcpy(scratch.associated_data.data() + scratch.associated_data.size() - kRecordHeaderBytes, head.data(),
                kRecordHeaderBytes);
    scratch.bytes.resize(static_cast<std::size_t>(needed));
    std::copy(head.begin(), head.end(), scratch.bytes.begin());
    // Coded and sealed a chunk at a time, so the 16-bit copy stays small
    // and in cache; it is zeroed once the record is written.
    const std::span<std::byte> body = std::span(scratch.bytes).subspan(kRecordHeaderBytes);
    scratch.sealer.begin(header.nonce, scratch.associated_data);
    // The ciphertext is as long as the plaintext, so sample `at` belongs at byte 2 * at of the
    // body. For 10000 samples the chunks are 4096, 4096 and 1808, placed at bytes 0, 8192 and
    // 16384.
    for (std::size_t at = 0; at < samples.size(); at += kCodingChunkSamples) {
      const std::span<const float> chunk = samples.subspan(at, std::min(kCodingChunkSamples, samples.size() - at));
      const std::span<std::uint8_t> pcm = std::span(scratch.pcm).first(2 * chunk.size());
      encode_journal_samples_into(chunk, pcm);
      scratch.sealer.update(std::as_bytes(pcm), body.subspan(2 * at, pcm.size()));
    }
    // The tag fills what remains of the body behind two bytes per sample.
    scratch.sealer.finish(body.subspan(2 * samples.size()));
    write_all(folder_->fs(), fd, scratch.bytes);
    std::unique_lock lock(state_mutex_);
    // The offset is the file size measured before the write. The encoded header is kept so that
    // reads can compare it with what the file holds then.
    index_.push_back(Record{header.sequence, header.start_sample, header.sample_count,
                            static_cast<std::uint64_t>(handle.st_size), scratch.bytes.size(), head});
    starts_.push_back(length_);
    length_ += static_cast<std::int64_t>(samples.size());
    lock.unlock();
    state_changed_.notify_all();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    scratch.clear_record();
    if (!carries_failures(error)) record_failure(step, error);
    // Rethrows the original exception, whose type writer_loop() needs to choose its message.
    throw;
  }
  scratch.clear_record();
}

// Called on the writer thread as it gives up. An earlier fatal error is kept, since it is nearer
// to the cause. The queue is dropped because no thread is left to write it.
void EncryptedRecordingBuffer::set_writer_failure(const std::string& message) {
  std::unique_lock lock(state_mutex_);
  if (!fatal_error_) fatal_error_ = message;
  queue_.clear();  // each block zeroes itself as it goes
  queued_samples_ = 0;
  // Takes the dropped samples out of the count, so duration_seconds() reports what was written.
  accepted_ = length_;
  stop_ = true;
  state_changed_.notify_all();
}

// Unlike the stop in sync_and_seal(), this gives up the queued audio. A writer waiting for more
// blocks wakes, finds the queue empty and ends; a batch it has already taken is still written.
void EncryptedRecordingBuffer::request_stop_and_drop_queue() {
  std::unique_lock lock(state_mutex_);
  stop_ = true;
  queue_.clear();
  queued_samples_ = 0;
  state_changed_.notify_all();
}

// Returns true when the writer has ended or there is none to wait for. False means the deadline
// passed; the thread then stays joinable and a later call can wait again.
bool EncryptedRecordingBuffer::join_writer(std::chrono::steady_clock::time_point until) {
  if (!writer_.joinable()) return true;
  if (std::this_thread::get_id() == writer_id_) return true;
  {
    std::unique_lock lock(state_mutex_);
    while (writer_running_) {
      const auto left = until - clock_.now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      // The flag is read again after a timeout, because the writer may have ended just as the time
      // ran out.
      if (writer_ended_.wait_for(lock, left) == std::cv_status::timeout && writer_running_) return false;
    }
  }
  writer_.join();
  return true;
}

// Stops the writer, lets it drain the queue, then validates, fsyncs and closes the file and
// returns the number of samples. A repeated call finds no descriptor and gives the same length, or
// throws again, because both kinds of error are kept. A discarded buffer returns 0.
std::int64_t EncryptedRecordingBuffer::sync_and_seal(const Deadline& deadline) {
  {
    std::unique_lock lock(state_mutex_);
    if (discarded_.load()) return 0;
    // The queue is left alone, so audio accepted before this point is still written.
    stop_ = true;
    state_changed_.notify_all();
  }
  if (std::this_thread::get_id() != writer_id_) {
    const auto until = deadline.value_or(clock_.now() + as_duration(kDefaultJoin));
    if (!join_writer(until)) {
      record_failure("join", nullptr, "Writer still alive after join deadline.");
      throw RecordingStorageError("Secure recording storage did not finish within the deadline.", storage_failures());
    }
  }
  // Comes before the descriptor is taken out of fd_, so if this throws the file is still held and
  // sealing can be tried again.
  journal_.check_finalization_deadline(deadline);
  int fd = -1;
  {
    std::unique_lock lock(state_mutex_);
    fd = fd_;
    // Taken out of the shared state under the lock, so neither a second call nor the destructor
    // closes the same number again.
    fd_ = -1;
    writable_ = false;
  }
  if (fd >= 0) {
    std::exception_ptr first;
    std::string step = "validate";
    try {
      folder_->validate_open_file(file_name_, fd);
      step = "fsync";
      if (folder_->fs().fsync(fd) != 0) core::raise_os_error("recording journal fsync failed", errno);
    } catch (...) {
      // Kept rather than thrown at once, because the descriptor has to be closed in any case.
      first = std::current_exception();
      record_failure(step, first);
      std::unique_lock lock(state_mutex_);
      durability_error_ = kNotDurable;
    }
    if (const std::optional<int> failed = folder_->close_file(fd, "channel_close")) {
      const std::exception_ptr close_error = os_error("recording journal close failed", *failed);
      record_failure("close", close_error);
      {
        std::unique_lock lock(state_mutex_);
        // Remembered so that a repeated call, which has no descriptor left to test, still reports
        // the loss of durability.
        durability_error_ = kNotDurable;
      }
      if (!first) std::rethrow_exception(close_error);
    }
    if (first) throw RecordingStorageError(kNotDurable, storage_failures());
  }
  std::unique_lock lock(state_mutex_);
  // Raised only after the file was flushed and closed, so what the writer did manage to write is
  // durable even though this call throws.
  if (fatal_error_) throw_fatal_locked();
  if (durability_error_) throw RecordingStorageError(*durability_error_, failures_);
  accepted_ = length_;
  return length_;
}

// Flushes a file that an earlier run may have left partly in the page cache. fsync covers the
// file's data whichever descriptor wrote it, so opening it read-only is enough. With no file there
// is nothing to do.
void EncryptedRecordingBuffer::ensure_recovery_durable() {
  JournalLogContext context(kOwnerChannel, "sealed");
  try {
    const std::optional<int> fd = folder_->open_file(file_name_, O_RDONLY, true, "channel_open");
    if (!fd) return;
    try {
      folder_->validate_open_file(file_name_, *fd);
      if (folder_->fs().fsync(*fd) != 0) core::raise_os_error("recording journal fsync failed", errno);
    } catch (...) {
      (void)folder_->close_file(*fd, "channel_close");
      throw;
    }
    // A failed close counts as a failure too, since it can report a write error that has not
    // surfaced before.
    if (const std::optional<int> failed = folder_->close_file(*fd, "channel_close")) {
      core::raise_os_error("recording journal close failed", *failed);
    }
  } catch (const core::OSError&) {
    RecordingStorageError error("The interrupted recording could not be durably recovered.");
    error.set_cause(std::current_exception());
    throw error;
  }
}

void EncryptedRecordingBuffer::preserve_for_recovery(Seconds timeout) {
  try {
    // Errors other than an expired deadline reach the caller.
    journal_.seal_for_recovery(timeout);
  } catch (const FinalizationExpired&) {
    // The audio stays on disk, recoverable: that is what was asked.
  }
}

void EncryptedRecordingBuffer::zero() { journal_.discard_all(); }

bool EncryptedRecordingBuffer::limit_reached() const {
  std::unique_lock lock(state_mutex_);
  return limit_reached_;
}

// Counts accepted audio, including what is still queued, so it can run ahead of length().
Seconds EncryptedRecordingBuffer::duration_seconds() const {
  std::unique_lock lock(state_mutex_);
  return Seconds(static_cast<double>(accepted_) / kJournalSampleRate);
}

// Counts the samples in written records, which is the range that can be read.
std::int64_t EncryptedRecordingBuffer::length() const {
  std::unique_lock lock(state_mutex_);
  return length_;
}

std::optional<std::string> EncryptedRecordingBuffer::storage_error() const {
  std::unique_lock lock(state_mutex_);
  return fatal_error_;
}

std::optional<std::int64_t> EncryptedRecordingBuffer::remaining_queue_samples() const {
  std::unique_lock lock(state_mutex_);
  // Only a snapshot: appends shrink it, and it grows again as soon as the writer takes a batch.
  return std::max<std::int64_t>(0, max_queued_samples_ - queued_samples_);
}

std::vector<StorageFailure> EncryptedRecordingBuffer::storage_failures() const {
  std::unique_lock lock(state_mutex_);
  return failures_;
}

bool EncryptedRecordingBuffer::writer_alive() const {
  std::unique_lock lock(state_mutex_);
  return writer_running_;
}

// The detail text is used only when there is no exception to describe. Takes state_mutex_, so it
// must not be called with that lock held.
void EncryptedRecordingBuffer::record_failure(std::string step, const std::exception_ptr& error, std::string detail) {
  StorageFailure failure =
      error ? StorageFailure::from_exception(std::move(step), channel_, error)
            : StorageFailure{std::move(step), std::nullopt, std::nullopt, std::nullopt, channel_, std::move(detail)};
  std::unique_lock lock(state_mutex_);
  // Only manifest failures are capped; the entries of other steps are all kept.
  if (failure.step == "manifest") {
    const auto held =
        std::count_if(failures_.begin(), failures_.end(), [](const StorageFailure& f) { return f.step == "manifest"; });
    if (static_cast<std::size_t>(held) >= kMaxManifestFailures) return;
  }
  failures_.push_back(std::move(failure));
}

// Reader gate.

EncryptedRecordingBuffer::ReadLease::ReadLease(const EncryptedRecordingBuffer& owner) : owner_(owner) {
  std::unique_lock lock(owner_.lifecycle_mutex_);
  // Leases are counted per thread, while readers_ counts threads. A thread that calls copy_range()
  // inside a lease of its own has depth 2 and is still one reader.
  int& depth = owner_.lease_depth_[std::this_thread::get_id()];
  // Only a thread's outermost lease can be refused. A nested one is granted even after a discard
  // began, because the discard already waits for this thread and its read should be able to
  // finish.
  if (depth == 0) {
    if (owner_.discarded_.load() || owner_.discard_owner_) {
      // The lookup above created an entry with depth 0, which has to go again when the lease is
      // refused.
      owner_.lease_depth_.erase(std::this_thread::get_id());
      throw RecordingCorruptError(kDiscardedRead);
    }
    ++owner_.readers_;
  }
  ++depth;
}

EncryptedRecordingBuffer::ReadLease::~ReadLease() {
  std::unique_lock lock(owner_.lifecycle_mutex_);
  // The entry is found by the current thread, so a lease has to end on the thread that took it.
  const auto it = owner_.lease_depth_.find(std::this_thread::get_id());
  if (it == owner_.lease_depth_.end()) return;
  if (--it->second == 0) {
    owner_.lease_depth_.erase(it);
    --owner_.readers_;
    owner_.lifecycle_changed_.notify_all();
  }
}

bool EncryptedRecordingBuffer::reader_activity() const {
  std::unique_lock lock(lifecycle_mutex_);
  return readers_ > 0 || discard_owner_.has_value();
}

int EncryptedRecordingBuffer::reader_count() const {
  std::unique_lock lock(lifecycle_mutex_);
  return readers_;
}

// Closes the gate to new readers and returns whether this token owns it. The first token wins:
// while 7 holds the gate, 8 gets false and 7 may call again and get true. After a completed
// discard the answer is false for every token.
bool EncryptedRecordingBuffer::mark_discarding(DiscardToken token) {
  std::unique_lock lock(lifecycle_mutex_);
  if (discarded_.load()) return false;
  if (!discard_owner_) discard_owner_ = token;
  lifecycle_changed_.notify_all();
  return discard_owner_ == token;
}

// Reopens the gate, but only for the token that closed it and only before the discard has
// completed. Threads in wait_for_readers() are woken so that they notice the lost ownership.
void EncryptedRecordingBuffer::cancel_discarding(DiscardToken token) {
  std::unique_lock lock(lifecycle_mutex_);
  if (!discarded_.load() && discard_owner_ == token) discard_owner_.reset();
  lifecycle_changed_.notify_all();
}

// The caller must own the gate and must not hold a read lease, since it would then wait for itself
// until the deadline. The lock is released during the wait, so ownership is tested again after
// each wake.
void EncryptedRecordingBuffer::wait_for_readers(std::chrono::steady_clock::time_point deadline, DiscardToken token) {
  std::unique_lock lock(lifecycle_mutex_);
  while (readers_ > 0) {
    if (discard_owner_ != token) throw RecordingBusyError(kGateOwned);
    const auto left = deadline - clock_.now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      throw RecordingBusyError("The encrypted recording is still being read.");
    }
    if (lifecycle_changed_.wait_for(lock, left) == std::cv_status::timeout && readers_ > 0) {
      throw RecordingBusyError("The encrypted recording is still being read.");
    }
  }
  // Also covers the case without readers, where the loop never ran. A discard that has completed
  // meanwhile counts as success, although its token has been cleared.
  if (!discarded_.load() && discard_owner_ != token) throw RecordingBusyError(kGateOwned);
}

// On success the gate stays closed, and the returned token is what close_for_discard() or
// cancel_discarding() needs next. On failure the gate is reopened before the error is passed on.
DiscardToken EncryptedRecordingBuffer::cancel_and_wait_for_readers(std::optional<Seconds> timeout) {
  const DiscardToken token = new_discard_token();
  // A negative timeout becomes 0, which succeeds only if no reader is active.
  const Seconds wait = std::max(Seconds{0.0}, timeout.value_or(kDefaultJoin));
  if (!mark_discarding(token)) throw RecordingBusyError(kGateOwned);
  try {
    wait_for_readers(clock_.now() + as_duration(wait), token);
  } catch (...) {
    cancel_discarding(token);
    throw;
  }
  return token;
}

// Goes through gate, readers and writer in that order, so nothing uses the file or the cipher when
// they are dropped. If a step throws after the gate was taken, the token keeps it, and the caller
// can try again or cancel. A buffer already discarded returns at once.
void EncryptedRecordingBuffer::close_for_discard(DiscardToken token, const Deadline& deadline) {
  const auto until = deadline.value_or(clock_.now() + as_duration(kDefaultJoin));
  if (discarded_.load()) return;
  if (!mark_discarding(token)) throw RecordingBusyError(kGateOwned);
  wait_for_readers(until, token);
  request_stop_and_drop_queue();
  if (!join_writer(until)) throw RecordingStorageError("Secure recording storage could not stop for erasure.");
  journal_.check_finalization_deadline(deadline);
  // Both locks are held for the final change, lifecycle_mutex_ first. Any code that needs both
  // must take them in this order, or two threads could block each other.
  std::unique_lock gate(lifecycle_mutex_);
  std::unique_lock lock(state_mutex_);
  // The gate was not locked while the writer was being joined, so its state is checked again.
  if (readers_ > 0 || discard_owner_ != token) throw RecordingBusyError(kGateOwned);
  if (fd_ >= 0) {
    (void)folder_->close_file(fd_, "channel_close");  // a failed close changes nothing for erasure
    fd_ = -1;
  }
  writable_ = false;
  index_.clear();
  starts_.clear();
  length_ = 0;
  accepted_ = 0;
  cipher_.reset();
  // From here on this flag refuses new leases and appends, so the owner token is no longer needed
  // and is cleared after it.
  discarded_.store(true);
  discard_owner_.reset();
  state_changed_.notify_all();
  lifecycle_changed_.notify_all();
}

// Reads.

std::string EncryptedRecordingBuffer::read_state() const {
  {
    // The two locks are taken one after the other, never together, so the answer is a snapshot
    // that may be outdated at once. It is used to label log entries.
    std::unique_lock gate(lifecycle_mutex_);
    if (discard_owner_) return "discarding";
  }
  std::unique_lock lock(state_mutex_);
  return writable_ ? "open" : "sealed";
}

Samples EncryptedRecordingBuffer::read_record(const Record& record) const {
  std::shared_ptr<const JournalCipher> cipher;
  {
    std::unique_lock lock(state_mutex_);
    // The shared copy keeps the cipher alive for this read even if the buffer lets go of its own.
    cipher = cipher_;
  }
  if (!cipher) throw RecordingCorruptError(kDiscardedRead);
  static constexpr std::string_view kStates[] = {"open", "sealed", "discarding"};
  const std::string state = read_state();
  // The last entry is left out of the search, so it is also the result when nothing matches and
  // the dereference is valid in each case. The view refers to the static text, not to the local
  // string.
  const std::string_view state_token = *std::find(std::begin(kStates), std::end(kStates) - 1, state);
  JournalLogContext context(kOwnerRecordRead, state_token, record.offset);
  JournalFileSystem& fs = folder_->fs();
  std::optional<int> fd;
  try {
    fd = folder_->open_file(file_name_, O_RDONLY, false, "record_read");
  } catch (const core::FileNotFoundError&) {
    read_failed("open", "The encrypted recording channel is missing.", std::current_exception());
  } catch (const core::OSError&) {
    read_failed("open", "The encrypted recording cannot be read.", std::current_exception());
  }
  std::vector<std::byte> bytes;
  try {
    bytes = read_exact(fs, *fd, record.offset, record.size);
  } catch (const core::OSError&) {
    (void)folder_->close_file(*fd, "record_read");
    read_failed("read", "The encrypted recording cannot be read.", std::current_exception());
  }
  (void)folder_->close_file(*fd, "record_read");
  // The length is tested first, so the comparison does not run past a short read. The header must
  // equal the one indexed when the record was scanned or written.
  if (bytes.size() != record.size || std::memcmp(bytes.data(), record.header.data(), kRecordHeaderBytes) != 0) {
    read_failed("header", "The encrypted recording changed during playback.");
  }
  const std::span<const std::byte> all(bytes);
  std::array<std::byte, kNonceBytes> nonce{};
  // The nonce begins at byte 28 of the encoded header.
  std::memcpy(nonce.data(), bytes.data() + 28, kNonceBytes);
  std::optional<security::SecureBytes> plain =
      cipher->open(nonce, record_associated_data(binding_, channel_, record.header), all.subspan(kRecordHeaderBytes));
  if (!plain) read_failed("aead", "The encrypted recording failed authentication during playback.");
  // Two bytes per sample. A different length would let copy_range() cut its part beyond the end of
  // the decoded samples.
  if (plain->size() != 2 * std::size_t{record.count}) {
    read_failed("header", "The encrypted audio record has the wrong size.");
  }
  return decode_journal_samples(plain->bytes());
}

// Finds the records that overlap the range, decrypts each one and joins the wanted parts. With
// records starting at 0 and 16000, the range 15000 to 17000 takes the last 1000 samples of the
// first and the first 1000 of the second.
Samples EncryptedRecordingBuffer::copy_range(std::int64_t start, std::int64_t end) const {
  if (start < 0 || end < start) throw core::ValueError("sample range must satisfy 0 <= start <= end");
  // Held until the function returns, so a discard waits for the whole read.
  const ReadLease lease = read_lease();
  // Copies of the index entries, so that reading and decrypting run without state_mutex_ and the
  // writer can go on.
  std::vector<Record> selected;
  {
    std::unique_lock lock(state_mutex_);
    if (discarded_.load()) throw RecordingCorruptError(kDiscardedRead);
    if (end > length_) throw core::IndexError("sample range extends beyond the buffered audio");
    if (start == end) return {};
    // Finds the first record that starts after `start`; the one before it holds that sample. For
    // start 15000 and starts of 0 and 16000 this gives position 1, so the loop begins at 0.
    auto it = std::upper_bound(starts_.begin(), starts_.end(), start);
    std::size_t i = it == starts_.begin() ? 0 : static_cast<std::size_t>(it - starts_.begin() - 1);
    for (; i < index_.size() && static_cast<std::int64_t>(index_[i].start) < end; ++i) {
      if (static_cast<std::int64_t>(index_[i].start + index_[i].count) <= start) continue;
      selected.push_back(index_[i]);
    }
  }
  std::vector<Samples> parts;
  for (const Record& record : selected) {
    Samples decoded = read_record(record);
    const auto from = std::max<std::int64_t>(start, static_cast<std::int64_t>(record.start));
    const auto to = std::min<std::int64_t>(end, static_cast<std::int64_t>(record.start + record.count));
    const auto base = static_cast<std::int64_t>(record.start);
    // A record wanted whole is moved, which saves a second copy of the plaintext.
    if (from == base && to == base + record.count) {
      parts.push_back(std::move(decoded));
    } else {
      parts.emplace_back(decoded.begin() + (from - base), decoded.begin() + (to - base));
    }
    // `decoded` and every part zero their storage as they are released,
    // on failure as well.
  }
  if (parts.empty()) throw RecordingCorruptError("The encrypted audio index is incomplete.");
  if (parts.size() == 1) return std::move(parts.front());
  Samples joined;
  // Reserved in full, so joining the parts does not reallocate and copy the plaintext again.
  joined.reserve(static_cast<std::size_t>(end - start));
  for (const Samples& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

Samples EncryptedRecordingBuffer::read_all() const {
  // The length is read once, so records written after this line are not part of the result.
  const std::int64_t total = length();
  if (total == 0) return {};
  return copy_range(0, total);
}

// Sequential reads.

namespace {

// Ciphertext read at a time: eight one-second records, so a block and what
// it decrypts to stay in cache.
constexpr std::uint64_t kReadAheadBytes = 262144;

}  // namespace

EncryptedRecordingBuffer::SequentialReader::~SequentialReader() { close(); }

// Drops the descriptor and the ciphertext but keeps the last decrypted record. With an empty
// buffer the next record that is not cached fails the range test in plaintext(), which then opens
// the file again.
void EncryptedRecordingBuffer::SequentialReader::close() noexcept {
  if (fd_ >= 0) (void)channel_.folder_->close_file(fd_, "record_read");
  fd_ = -1;
  sealed_.clear();
}

// Returns the bytes from `start` to `end` or to the end of the record holding `start`, whichever
// comes first, so the caller continues from where the result stops. The span points into the
// reader's own plaintext and is valid until another record is decrypted or the reader is
// destroyed.
std::span<const std::byte> EncryptedRecordingBuffer::SequentialReader::read(std::int64_t start, std::int64_t end) {
  if (start < 0 || end < start) throw core::ValueError("sample range must satisfy 0 <= start <= end");
  const ReadLease lease = channel_.read_lease();
  std::optional<Record> found;
  std::shared_ptr<const JournalCipher> cipher;
  std::uint64_t indexed_end = 0;
  {
    std::unique_lock lock(channel_.state_mutex_);
    if (channel_.discarded_.load()) throw RecordingCorruptError(kDiscardedRead);
    if (end > channel_.length_) throw core::IndexError("sample range extends beyond the buffered audio");
    if (start == end) return {};
    const std::deque<Record>& index = channel_.index_;
    const auto it = std::upper_bound(channel_.starts_.begin(), channel_.starts_.end(), start);
    const std::size_t i =
        it == channel_.starts_.begin() ? 0 : static_cast<std::size_t>(it - channel_.starts_.begin() - 1);
    // Confirms that the record found really contains `start`; otherwise the index is treated as
    // incomplete.
    if (i < index.size() && static_cast<std::int64_t>(index[i].start) <= start &&
        static_cast<std::int64_t>(index[i].start + index[i].count) > start) {
      found = index[i];
    }
    cipher = channel_.cipher_;
    // Only whole records already indexed are read ahead.
    if (!index.empty()) indexed_end = index.back().offset + index.back().size;
  }
  if (!found) throw RecordingCorruptError("The encrypted audio index is incomplete.");
  if (!cipher) throw RecordingCorruptError(kDiscardedRead);
  const std::span<const std::byte> plain = plaintext(*found, *cipher, indexed_end);
  const auto base = static_cast<std::int64_t>(found->start);
  const std::int64_t to = std::min<std::int64_t>(end, base + found->count);
  // Sample positions become byte positions at two bytes each. For the range 15000 to 17000 in a
  // record of samples 0 to 16000, this is 2000 bytes from byte 30000.
  return plain.subspan(static_cast<std::size_t>(2 * (start - base)), static_cast<std::size_t>(2 * (to - start)));
}

std::span<const std::byte> EncryptedRecordingBuffer::SequentialReader::plaintext(const Record& record,
                                                                                 const JournalCipher& cipher,
                                                                                 std::uint64_t indexed_end) {
  // Small consecutive reads within one record decrypt it only once. The file offset identifies the
  // record.
  if (plain_ && plain_offset_ == record.offset) return plain_->bytes();
  static constexpr std::string_view kStates[] = {"open", "sealed", "discarding"};
  const std::string state = channel_.read_state();
  const std::string_view state_token = *std::find(std::begin(kStates), std::end(kStates) - 1, state);
  JournalLogContext context(kOwnerRecordRead, state_token, record.offset);
  const RecordingFolder& folder = *channel_.folder_;
  // The buffer is used only if it holds the record from first byte to last; a record cut off at
  // its end is read anew from its own offset.
  if (record.offset < sealed_offset_ || record.offset + record.size > sealed_offset_ + sealed_.size()) {
    if (fd_ < 0) {
      try {
        // Unlike in read_record(), the descriptor stays open for the following reads.
        fd_ = *folder.open_file(channel_.file_name_, O_RDONLY, false, "record_read");
      } catch (const core::FileNotFoundError&) {
        read_failed("open", "The encrypted recording channel is missing.", std::current_exception());
      } catch (const core::OSError&) {
        read_failed("open", "The encrypted recording cannot be read.", std::current_exception());
      }
    }
    // The inner minimum keeps the unsigned subtraction from wrapping. With the record at 100000
    // and the index ending at 150000, 50000 bytes are read instead of the full 262144.
    const std::uint64_t ahead = std::min(kReadAheadBytes, indexed_end - std::min(indexed_end, record.offset));
    try {
      sealed_ = read_exact(folder.fs(), fd_, record.offset, static_cast<std::size_t>(std::max(record.size, ahead)));
    } catch (const core::OSError&) {
      // Starts over with an empty buffer and a new descriptor on the next call, instead of
      // trusting the state left by a failed read.
      close();
      read_failed("read", "The encrypted recording cannot be read.", std::current_exception());
    }
    sealed_offset_ = record.offset;
  }
  const auto at = static_cast<std::size_t>(record.offset - sealed_offset_);
  if (sealed_.size() < at + record.size ||
      std::memcmp(sealed_.data() + at, record.header.data(), kRecordHeaderBytes) != 0) {
    read_failed("header", "The encrypted recording changed during playback.");
  }
  if (associated_data_.empty()) {
    // Built in full once, because the binding and the channel are the same for each record of this
    // reader.
    associated_data_ = record_associated_data(channel_.binding_, channel_.channel_, record.header);
  } else {
    // The associated data ends with the header; only that part changes.
    std::memcpy(associated_data_.data() + associated_data_.size() - kRecordHeaderBytes, record.header.data(),
                kRecordHeaderBytes);
  }
  std::array<std::byte, kNonceBytes> nonce{};
  std::memcpy(nonce.data(), record.header.data() + 28, kNonceBytes);
  const auto sealed =
      std::span<const std::byte>(sealed_).subspan(at + kRecordHeaderBytes, record.size - kRecordHeaderBytes);
  std::optional<security::SecureBytes> plain = cipher.open(nonce, associated_data_, sealed);
  if (!plain) read_failed("aead", "The encrypted recording failed authentication during playback.");
  if (plain->size() != 2 * std::size_t{record.count}) {
    read_failed("header", "The encrypted audio record has the wrong size.");
  }
  // Replaced only after all checks have passed, so a record that fails leaves the previous
  // plaintext and its offset matching. Spans returned earlier end here.
  plain_ = std::move(plain);  // the record it replaces wipes itself
  plain_offset_ = record.offset;
  return plain_->bytes();
}

}  // namespace elvarin::audio
