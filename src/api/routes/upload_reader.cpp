// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/routes/upload_reader.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/error.h"
#include "core/thread_role.h"
#include "security/zero_buffer.h"

namespace elvarin::api {
namespace {

struct DigestContext {
  struct Free {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context{EVP_MD_CTX_new()};

  DigestContext() {
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
      throw core::RuntimeError("SHA-256 is unavailable.");
    }
  }
  void update(std::string_view bytes) {
    if (EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1) {
      throw core::RuntimeError("SHA-256 is unavailable.");
    }
  }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) throw core::RuntimeError("SHA-256 is unavailable.");
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) fmt::format_to(std::back_inserter(out), "{:02x}", digest[i]);
    return out;
  }
};

std::size_t block_at(std::uint64_t offset, std::uint64_t size, std::size_t block_size) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(block_size, size - offset));
}

void consume_in_turn(const ReadChunk& read_chunk, std::uint64_t size, std::size_t block_size,
                     const std::function<void(std::string_view)>& consume) {
  for (std::uint64_t offset = 0; offset < size;) {
    const std::size_t count = block_at(offset, size, block_size);
    const AudioBuffer block = read_exact(read_chunk, offset, count);
    const ScrubOnExit scrub_block(block);
    consume(*block);
    offset += count;
  }
}

// Consumes the blocks in order on a thread of its own while the caller
// reads the next ones, at most kBlocksReadAhead waiting. The reading stays
// on the caller's thread, where the upload holds the journal's read leases
// (they are the thread's own), so an erasure waiting on the gate meets the
// same leases as before. The thread only ever sees this object, which joins
// it on destruction, so it never outlives what it touches.
class ConsumeBehind {
 public:
  explicit ConsumeBehind(const std::function<void(std::string_view)>& consume)
      : consume_(consume), thread_([this] { run(); }) {}

  ConsumeBehind(const ConsumeBehind&) = delete;
  ConsumeBehind& operator=(const ConsumeBehind&) = delete;

  ~ConsumeBehind() {
    drain();
    for (const AudioBuffer& left : slots_) scrub(left);
  }

  // Waits for room for one more block; false once consuming failed.
  bool wait_for_room() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return failure_ || queued_ < kBlocksReadAhead; });
    return !failure_;
  }

  // Queues a block read after wait_for_room(); scrubs it instead once
  // consuming failed.
  void push(AudioBuffer block) {
    std::unique_lock lock(mutex_);
    if (failure_) {
      lock.unlock();
      scrub(block);
      return;
    }
    slots_[(head_ + queued_) % kBlocksReadAhead] = std::move(block);
    ++queued_;
    lock.unlock();
    ready_.notify_one();
  }

  // Lets every queued block be consumed and joins the thread.
  void drain() noexcept {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }

  // The consumer's failure, once drained; none when every block was consumed.
  std::exception_ptr failure() const { return failure_; }

 private:
  void run() noexcept {
    try {
      core::ThreadRole::set_current(kDigestThreadRole);
    } catch (...) {
      // Only the name is missing; the thread consumes just the same.
    }
    for (;;) {
      AudioBuffer block;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return queued_ > 0 || closing_; });
        if (queued_ == 0) return;
        block = std::move(slots_[head_]);
        head_ = (head_ + 1) % kBlocksReadAhead;
        --queued_;
      }
      room_.notify_one();
      try {
        const ScrubOnExit scrub_block(block);
        consume_(*block);
      } catch (...) {
        std::unique_lock lock(mutex_);
        failure_ = std::current_exception();
        for (std::size_t i = 0; i < queued_; ++i) scrub(slots_[(head_ + i) % kBlocksReadAhead]);
        lock.unlock();
        room_.notify_one();
        return;
      }
    }
  }

  const std::function<void(std::string_view)>& consume_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a block was queued, or the reading ended
  std::condition_variable room_;   // a block was taken, or consuming failed
  std::array<AudioBuffer, kBlocksReadAhead> slots_;
  std::size_t head_ = 0;
  std::size_t queued_ = 0;
  bool closing_ = false;  // no more blocks come
  std::exception_ptr failure_;
  std::thread thread_;  // last: starts once everything it touches exists
};

}  // namespace

void scrub(const AudioBuffer& buffer) noexcept {
  if (buffer) security::zero_buffer(*buffer);
}

AudioBuffer read_exact(const ReadChunk& read_chunk, std::uint64_t offset, std::size_t count) {
  AudioBuffer buffer = read_chunk(offset, count);
  if (!buffer) throw core::TypeError(std::string(kReadChunkNotScrubbable));
  if (buffer->size() != count) {
    const std::size_t received = buffer->size();
    scrub(buffer);
    throw core::ValueError(fmt::format("read_chunk returned {} bytes; expected {}.", received, count));
  }
  return buffer;
}

void for_each_block(const ReadChunk& read_chunk, std::uint64_t size, std::size_t block_size,
                    const std::function<void(std::string_view)>& consume) {
  if (size <= block_size) return consume_in_turn(read_chunk, size, block_size, consume);
  std::optional<ConsumeBehind> behind;
  try {
    behind.emplace(consume);
  } catch (const std::system_error&) {
    // No thread to spare: the same blocks, consumed on this one.
    return consume_in_turn(read_chunk, size, block_size, consume);
  }
  for (std::uint64_t offset = 0; offset < size && behind->wait_for_room();) {
    const std::size_t count = block_at(offset, size, block_size);
    AudioBuffer block;
    try {
      block = read_exact(read_chunk, offset, count);
    } catch (...) {
      // The blocks before this one are consumed first; a consumer that
      // failed on one of them failed first.
      const std::exception_ptr read_failure = std::current_exception();
      behind->drain();
      std::rethrow_exception(behind->failure() ? behind->failure() : read_failure);
    }
    behind->push(std::move(block));
    offset += count;
  }
  behind->drain();
  if (behind->failure()) std::rethrow_exception(behind->failure());
}

std::string digest_reader(const ReadChunk& read_chunk, std::uint64_t size, std::size_t block_size) {
  DigestContext digest;
  for_each_block(read_chunk, size, block_size, [&digest](std::string_view block) { digest.update(block); });
  return digest.hex();
}

ReadChunk payload_reader(std::string_view payload) {
  return [payload](std::uint64_t offset, std::size_t count) {
    const std::size_t start = static_cast<std::size_t>(std::min<std::uint64_t>(offset, payload.size()));
    return std::make_shared<std::string>(payload.substr(start, count));
  };
}

}  // namespace elvarin::api
