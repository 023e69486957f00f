// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// RapidJSON's SAX reader as the strict decoder's fast path runs it: the
// reader, its stream over the caller's bytes, its copy of string bytes and
// its flags, in one place so the benchmark's floor reads exactly as the
// decoder does.
#pragma once

#include <rapidjson/encodedstream.h>
#include <rapidjson/encodings.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace elvarin::core::json {

// Stands where RapidJSON takes the allocator of the reader's buffer, and
// picks the buffer below.
struct ReaderBuffer {};

}  // namespace elvarin::core::json

// The reader's buffer: every decoded string, and every number's text, is
// put together here before the handler takes it, so it grows to the longest
// of them. RapidJSON 1.1's own stack offsets a null pointer before its first
// allocation (undefined behaviour, which clang's sanitizer stops at) and
// writes through the null pointer its allocator answers when memory runs
// out; this one allocates through operator new (std::bad_alloc) and touches
// no pointer before it has one. The members are those the reader calls.
template <>
class rapidjson::internal::Stack<elvarin::core::json::ReaderBuffer> {
 public:
  Stack(elvarin::core::json::ReaderBuffer* /*unused*/, std::size_t first_capacity) : first_capacity_(first_capacity) {}

  void Clear() { top_ = 0; }

  // Once per byte of every string: inlined, as RapidJSON's own.
  template <class T>
  RAPIDJSON_FORCEINLINE T* Push(std::size_t count = 1) {
    const std::size_t size = sizeof(T) * count;
    if (size > capacity_ - top_) grow(top_ + size);
    T* const at = reinterpret_cast<T*>(bytes_.get() + top_);
    top_ += size;
    return at;
  }

  template <class T>
  T* Pop(std::size_t count) {
    top_ -= sizeof(T) * count;
    return reinterpret_cast<T*>(bytes_.get() + top_);
  }

  template <class T>
  T* Top() {
    return reinterpret_cast<T*>(bytes_.get() + top_ - sizeof(T));
  }

 private:
  void grow(std::size_t needed) {
    const std::size_t capacity = std::max({needed, first_capacity_, capacity_ + (capacity_ + 1) / 2});
    std::unique_ptr<char[]> bytes(new char[capacity]);
    if (top_ > 0) std::memcpy(bytes.get(), bytes_.get(), top_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
  std::size_t top_ = 0;
  std::size_t first_capacity_;
};

namespace elvarin::core::json {

using TextReader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ReaderBuffer>;
// Reads bytes.size() bytes and no more: past the end it answers NUL.
using TextStream = rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream>;

// Where in eight bytes, the first in the lowest-order byte, the first byte
// that ends a run of plain string bytes stands: a quote, a backslash or a
// control byte. Eight when there is none.
inline std::size_t first_string_stop(std::uint64_t eight) {
  constexpr std::uint64_t kOnes = 0x0101'0101'0101'0101;
  constexpr std::uint64_t kHighBits = 0x8080'8080'8080'8080;
  // Each term flags the bytes below a constant; a borrow may flag bytes
  // above a flagged one too, but never below, so the first flag is exact.
  const auto below = [&](std::uint64_t bytes, std::uint64_t limit) { return (bytes - kOnes * limit) & ~bytes; };
  const std::uint64_t stops =
      (below(eight ^ (kOnes * '"'), 1) | below(eight ^ (kOnes * '\\'), 1) | below(eight, 0x20)) & kHighBits;
  return stops == 0 ? sizeof eight : static_cast<std::size_t>(std::countr_zero(stops)) / 8;
}

}  // namespace elvarin::core::json

// The reader's own string loop takes a byte at a time, with a bounds check
// and a buffer check for each; this copies the run of plain bytes before
// the next quote, backslash or control byte eight at a time, within the
// text, and leaves that byte and the text's last few to the loop. It
// copies as the loop would: the reader is not asked to check encodings.
template <>
template <>
inline void elvarin::core::json::TextReader::ScanCopyUnescapedString(
    elvarin::core::json::TextStream& is, elvarin::core::json::TextReader::StackStream<char>& os) {
  const char* at = is.is_.src_;
  const char* const end = is.is_.end_;
  for (std::uint64_t eight = 0; end - at >= static_cast<std::ptrdiff_t>(sizeof eight); at += sizeof eight) {
    std::memcpy(&eight, at, sizeof eight);
    if constexpr (std::endian::native == std::endian::big) eight = __builtin_bswap64(eight);
    const std::size_t plain = elvarin::core::json::first_string_stop(eight);
    // The buffer has no storage before its first byte.
    if (plain > 0) std::memcpy(os.Push(static_cast<rapidjson::SizeType>(plain)), at, plain);
    if (plain < sizeof eight) {
      at += plain;
      break;
    }
  }
  is.is_.src_ = at;
}

namespace elvarin::core::json {

// Numbers handed over as their text. Strings are copied as they are, not
// checked for UTF-8: the decoder checks the text's.
inline constexpr unsigned kTextReaderFlags = rapidjson::kParseNumbersAsStringsFlag;

}  // namespace elvarin::core::json
