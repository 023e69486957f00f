// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/journal/channel_scan.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "audio/journal/journal_errors.h"
#include "audio/journal/recording_folder.h"
#include "core/error.h"
#include "core/thread_role.h"
#include "security/secure_bytes.h"

namespace elvarin::audio {
namespace {

// Read at a time: about thirty one-second records of one channel, so
// helpers are handed work seldom (waking a thread costs more than checking
// a record).
constexpr std::size_t kBlockBytes = std::size_t{4} << 20;
// Read at a time by a scan without helpers, which hands out nothing: less
// memory to fault in, and what is read is still in the shared cache when it
// is authenticated.
constexpr std::size_t kLoneBlockBytes = std::size_t{1} << 20;
// Plaintext decrypted at a time while a record is authenticated.
constexpr std::size_t kChunkBytes = 16384;
// Below this a file is a few minutes of audio at most and one thread scans
// it in a few milliseconds, less than starting others costs.
constexpr std::uint64_t kThreadedScanBytes = std::uint64_t{8} << 20;
constexpr unsigned kMaxThreads = 6;
constexpr std::size_t kMaxRecordBytes = record_size(kMaxRecordSamples);

[[noreturn]] void corrupt(const char* message) { throw RecordingCorruptError(message); }

// A record of the current block waiting for its authentication.
struct Pending {
  ScannedRecord record;
  std::size_t at = 0;          // of its header in the block
  std::exception_ptr failure;  // set by the thread that checked it
};

// What one thread reuses from record to record.
struct Checker {
  Checker(const JournalCipher& cipher, const std::string& associated_data)
      : opener(cipher.opener()), associated_data(associated_data), scratch(static_cast<std::int64_t>(kChunkBytes)) {}

  void check(const std::byte* bytes, const ScannedRecord& record) {
    // The associated data ends with the header; only that part changes.
    std::memcpy(associated_data.data() + associated_data.size() - kRecordHeaderBytes, bytes, kRecordHeaderBytes);
    const std::span<const std::byte> sealed(bytes + kRecordHeaderBytes, record.size - kRecordHeaderBytes);
    if (!opener.verify(record.header.nonce, associated_data, sealed, scratch.bytes())) {
      corrupt("The encrypted recording failed authentication.");
    }
    // The plaintext is as long as the ciphertext before the tag.
    if (sealed.size() - kTagBytes != 2 * std::size_t{record.header.sample_count}) {
      corrupt("The encrypted recording has an invalid sample record.");
    }
  }

  JournalOpener opener;
  std::string associated_data;
  security::SecureBytes scratch;  // wiped when the scan ends
};

// The threads that authenticate the records of one block: the caller and
// helpers started for the scan, which wait between blocks.
//
// Lock: mutex_ is a leaf; nothing is taken under it and no record is
// checked while it is held.
class BlockCheckers {
 public:
  BlockCheckers(const JournalCipher& cipher, const std::string& associated_data, unsigned threads) {
    // Everything that may fail is made before the first helper starts.
    for (unsigned i = 0; i < threads; ++i) checkers_.push_back(std::make_unique<Checker>(cipher, associated_data));
    helpers_.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) {
      try {
        helpers_.emplace_back([this, checker = checkers_[i].get()] { help(*checker); });
      } catch (const std::system_error&) {
        break;  // fewer threads do the same work
      }
    }
  }

  ~BlockCheckers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    started_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
  }

  BlockCheckers(const BlockCheckers&) = delete;
  BlockCheckers& operator=(const BlockCheckers&) = delete;

  // Hands the pending records of the block to the helpers, which start on
  // them at once; neither may change until finish() returns.
  void start(const std::byte* block, std::vector<Pending>& pending) {
    if (pending.empty()) return;
    {
      std::lock_guard lock(mutex_);
      block_ = block;
      pending_ = &pending;
      next_.store(0);
      active_ = static_cast<unsigned>(helpers_.size());
      ++generation_;
    }
    started_.notify_all();
    in_flight_ = true;
  }

  // Checks what is left of the started records on this thread too, then
  // waits for the helpers; every record has been checked once, and each
  // failure is kept with its record.
  void finish() {
    if (!in_flight_) return;
    work(*checkers_.front());
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return active_ == 0; });
    in_flight_ = false;
  }

 private:
  void help(Checker& checker) {
    core::ThreadRole::set_current("elvarin-recording-scan");
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      started_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      lock.unlock();
      work(checker);
      lock.lock();
      if (--active_ == 0) finished_.notify_one();
    }
  }

  void work(Checker& checker) noexcept {
    for (;;) {
      const std::size_t i = next_.fetch_add(1);
      if (i >= pending_->size()) return;
      Pending& item = (*pending_)[i];
      try {
        checker.check(block_ + item.at, item.record);
      } catch (...) {
        item.failure = std::current_exception();
      }
    }
  }

  std::vector<std::unique_ptr<Checker>> checkers_;  // the caller's first
  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable started_;
  std::condition_variable finished_;
  std::uint64_t generation_ = 0;  // one more for every block handed out
  unsigned active_ = 0;           // helpers still on the current block
  bool stopping_ = false;
  const std::byte* block_ = nullptr;
  std::vector<Pending>* pending_ = nullptr;
  std::atomic<std::size_t> next_{0};
  bool in_flight_ = false;  // the caller's: started and not finished
};

}  // namespace

unsigned scan_threads(std::uint64_t size, unsigned concurrent) {
  if (size < kThreadedScanBytes) return 1;
  // The processors this process may run on, not those the machine has: more
  // threads than that only take turns with the one reading the file.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int usable = ::sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
  const unsigned cores = usable > 0 ? static_cast<unsigned>(usable) : std::thread::hardware_concurrency();
  return std::clamp(cores / std::max(concurrent, 1u), 1u, kMaxThreads);
}

ChannelScan scan_channel(JournalFileSystem& fs, int fd, std::uint64_t size, const JournalCipher& cipher,
                         std::string associated_data, unsigned threads) {
  ChannelScan scan;
  if (size == 0) return scan;
  // Two blocks: the next is read while the records of the other are
  // authenticated. Ciphertext only, so neither needs wiping.
  const std::size_t block_bytes = threads > 1 ? kBlockBytes : kLoneBlockBytes;
  const std::size_t capacity = static_cast<std::size_t>(std::min<std::uint64_t>(size, block_bytes)) + kMaxRecordBytes;
  std::unique_ptr<std::byte[]> blocks[2] = {std::make_unique_for_overwrite<std::byte[]>(capacity), nullptr};
  int current = 0;
  std::uint64_t block_offset = 0;  // of the current block's first byte in the file
  std::size_t filled = 0;          // bytes of the current block read
  std::size_t at = 0;              // the next record's place in the current block
  bool exact = false;              // after a failed read: only what the next step needs
  std::vector<Pending> pending;    // records of the current block, in file order
  BlockCheckers checkers(cipher, associated_data, std::max(threads, 1u));

  // Waits for the started records; the first failure in file order is
  // raised, the rest join the scan.
  const auto commit = [&] {
    checkers.finish();
    for (Pending& item : pending) {
      if (item.failure) std::rethrow_exception(item.failure);
      scan.samples += item.record.header.sample_count;
      scan.records.push_back(item.record);
    }
    pending.clear();
  };
  // Whether `need` bytes from the next record on are in the current block.
  // When they are not, the block's records are authenticated while the
  // next block is read (starting with the unread rest of this one), and
  // that one becomes current; false once the file ends first.
  const auto have = [&](std::size_t need) {
    if (filled - at >= need) return true;
    // With nothing to authenticate the current block is refilled itself.
    const int target = pending.empty() ? current : 1 - current;
    if (!blocks[target]) blocks[target] = std::make_unique_for_overwrite<std::byte[]>(capacity);
    const std::span<std::byte> next(blocks[target].get(), capacity);
    checkers.start(blocks[current].get(), pending);
    const std::uint64_t next_offset = block_offset + at;
    std::size_t next_filled = filled - at;
    std::memmove(next.data(), blocks[current].get() + at, next_filled);
    std::exception_ptr failed_read;
    try {
      while (next_filled < need) {
        const std::size_t want = exact ? need - next_filled : next.size() - next_filled;
        std::size_t got = 0;
        try {
          got = read_exact_into(fs, fd, next_offset + next_filled, next.subspan(next_filled, want));
        } catch (const core::OSError&) {
          if (exact) throw;
          // Read again one step at a time, as a record-by-record scan
          // does, so the failure is met where that scan would meet it.
          exact = true;
          continue;
        }
        next_filled += got;
        if (got < want) break;  // the end of the file
      }
    } catch (...) {
      failed_read = std::current_exception();
    }
    // The records before a failed read count first.
    commit();
    if (failed_read) std::rethrow_exception(failed_read);
    current = target;
    block_offset = next_offset;
    filled = next_filled;
    at = 0;
    return filled >= need;
  };

  std::uint64_t sequence = 0;
  std::uint64_t start = 0;
  while (block_offset + at < size) {
    const std::uint64_t offset = block_offset + at;
    if (!have(kRecordHeaderBytes)) {
      scan.torn = offset;
      break;
    }
    HeaderBytes bytes{};
    std::memcpy(bytes.data(), blocks[current].get() + at, kRecordHeaderBytes);
    const std::optional<RecordHeader> header = parse_record_header(bytes);
    const bool follows = header && header->sequence == sequence && header->start_sample == start;
    // An empty record closing the file is the last append of a writer
    // stopped while it gathered audio: a tail to cut, not damage.
    if (follows && header->sample_count == 0 && offset + record_size(0) >= size) {
      scan.torn = offset;
      break;
    }
    if (!follows || header->sample_count < 1 || header->sample_count > kMaxRecordSamples) {
      checkers.start(blocks[current].get(), pending);
      commit();
      corrupt("The encrypted recording index failed validation.");
    }
    const std::size_t record_bytes = static_cast<std::size_t>(record_size(header->sample_count));
    if (!have(record_bytes)) {
      scan.torn = offset;
      break;
    }
    pending.push_back(Pending{ScannedRecord{*header, bytes, offset, record_bytes}, at, nullptr});
    at += record_bytes;
    ++sequence;
    start += header->sample_count;
  }
  checkers.start(blocks[current].get(), pending);
  commit();
  return scan;
}

}  // namespace elvarin::audio
