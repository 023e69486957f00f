// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// RapidJSON's SAX reader as the strict decoder's fast path runs it: the
// reader, its stream over the caller's bytes and its flags, in one place so
// the benchmark's floor reads exactly as the decoder does.
#pragma once

#include <rapidjson/encodedstream.h>
#include <rapidjson/encodings.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cstddef>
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

// Numbers handed over as their text. Strings are copied as they are, not
// checked for UTF-8: the handler checks each.
inline constexpr unsigned kTextReaderFlags = rapidjson::kParseNumbersAsStringsFlag;

}  // namespace elvarin::core::json
