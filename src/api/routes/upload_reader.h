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

// Lowercase hex SHA-256 of the whole payload of `size` bytes, read from
// offset 0 in blocks of `block_size` (the last shorter), each block zeroed
// after it was hashed. Holds one block at a time.
std::string digest_reader(const ReadChunk& read_chunk, std::uint64_t size, std::size_t block_size);

// A reader over an in-memory payload: each range is copied into a fresh
// buffer. The payload must outlive the reader.
ReadChunk payload_reader(std::string_view payload);

}  // namespace elvarin::api
