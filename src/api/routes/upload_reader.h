// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace elvarin::api {

inline constexpr std::string_view kReadChunkNotScrubbable = "read_chunk must return a bytearray that can be scrubbed.";

// A block of recording bytes handed over by a reader. Mutable and owned by
// the upload from the moment it is returned: the upload zeroes it in place
// (size kept) as soon as it has been hashed or sent, on failure too. The
// reader may keep its own reference; it sees zeros afterwards.
using AudioBuffer = std::shared_ptr<std::string>;

// Returns a fresh buffer holding exactly `count` bytes starting at byte
// `offset` of the payload. Called on the upload's thread.
using ReadChunk = std::function<AudioBuffer(std::uint64_t offset, std::size_t count)>;

// Zeroes the buffer's bytes in place; a null buffer is left alone.
void scrub(const AudioBuffer& buffer) noexcept;

// Zeroes a buffer when the scope ends, however it ends.
class ScrubOnExit {
 public:
  explicit ScrubOnExit(AudioBuffer buffer) noexcept : buffer_(std::move(buffer)) {}
  ScrubOnExit(const ScrubOnExit&) = delete;
  ScrubOnExit& operator=(const ScrubOnExit&) = delete;
  ~ScrubOnExit() { scrub(buffer_); }

 private:
  AudioBuffer buffer_;
};

// One block from the reader, checked: a null buffer fails with core::TypeError
// kReadChunkNotScrubbable; a buffer of another length is zeroed and fails with
// core::ValueError "read_chunk returned {n} bytes; expected {count}.".
AudioBuffer read_exact(const ReadChunk& read_chunk, std::uint64_t offset, std::size_t count);

// The block size of the upload's hash pass: small, since blocks are read
// ahead of the hashing; the digest does not depend on it.
inline constexpr std::size_t kDigestBlockSize = 1048576;

// The thread that consumes for for_each_block, and how far the reading may
// run ahead of it: with the block being consumed, at most three blocks are
// held at once.
inline constexpr std::string_view kDigestThreadRole = "elvarin-upload-digest";
inline constexpr std::size_t kBlocksReadAhead = 2;

// Hands the payload of `size` bytes to `consume`, in order: read_exact
// blocks of `block_size` from offset 0 (the last shorter), each zeroed once
// `consume` returns or throws. read_chunk is always called on the calling
// thread, one call at a time, in order, so per-thread state the reader
// keeps (a journal channel's read lease) stays the caller's. A payload of
// more than one block is consumed on a helper thread (kDigestThreadRole)
// while the next blocks are read, at most kBlocksReadAhead ahead; blocks
// read and not consumed are zeroed too.
//
// Failures are the sequential loop's: what read_exact throws for a block
// reaches the caller unchanged, after every block before it was consumed
// and before any later one is read. When `consume` throws, no further
// block is asked for (one being read is finished, then zeroed) and its
// failure reaches the caller. The helper is joined before this returns or
// throws, whatever happened.
void for_each_block(const ReadChunk& read_chunk, std::uint64_t size, std::size_t block_size,
                    const std::function<void(std::string_view block)>& consume);

// Lowercase hex SHA-256 of the whole payload of `size` bytes, read as
// for_each_block reads it (the hashing on its helper thread).
std::string digest_reader(const ReadChunk& read_chunk, std::uint64_t size, std::size_t block_size);

// A reader over an in-memory payload: each range is copied into a fresh
// buffer. The payload must outlive the reader.
ReadChunk payload_reader(std::string_view payload);

}  // namespace elvarin::api
