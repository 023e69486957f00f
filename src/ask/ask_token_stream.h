// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace elvarin::ask {

// A token's first eight bytes (fewer for a shorter token, the rest zero)
// as one word: with the length, it tells most tokens apart without
// touching their text.
std::uint64_t token_head(std::string_view token) noexcept;

// The tokens of texts laid end to end in one buffer: ranking tokenises
// every window of a corpus, and reusing one stream keeps that free of
// per-token allocations. Appending a text gives exactly the
// tokens that `tokens` gives for it. Not thread-safe; one per worker.
class TokenStream {
 public:
  TokenStream();
  ~TokenStream();
  TokenStream(const TokenStream&) = delete;
  TokenStream& operator=(const TokenStream&) = delete;

  void clear() noexcept {
    used_ = 0;
    count_ = 0;
  }
  std::size_t size() const noexcept { return count_; }
  std::string_view operator[](std::size_t i) const noexcept {
    return std::string_view(bytes_.get() + starts_[i], ends_[i] - starts_[i]);
  }
  // token_head of token i, read as one word (the stream keeps slack bytes
  // written past its last token).
  std::uint64_t head(std::size_t i) const noexcept {
    const std::size_t begin = starts_[i];
    const std::size_t length = ends_[i] - begin;
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&word, bytes_.get() + begin, sizeof(word));
    } else {
      word = token_head(std::string_view(bytes_.get() + begin, length < 8 ? length : 8));
    }
    return length >= 8 ? word : word & ((std::uint64_t{1} << (8 * length)) - 1);
  }
  // A hash of the whole token sequence, its texts and their boundaries:
  // equal sequences hash alike however their texts were folded.
  std::uint64_t sequence_hash() const noexcept;

  // Appends the tokens of the folded text. Text made only of ASCII,
  // Latin-1 letters and typographic quotes and dashes folds one code point
  // at a time from a table; anything else takes the full fold.
  void append(std::string_view utf8);

 private:
  void reserve(std::size_t bytes, std::size_t tokens);
  bool append_simple(std::string_view utf8);
  void append_folded(std::string_view utf8);

  std::unique_ptr<char[]> bytes_;
  // Token i is bytes_[starts_[i], ends_[i]): simple text is folded in
  // place, separators and all; other text keeps only its tokens.
  std::unique_ptr<std::uint32_t[]> starts_;
  std::unique_ptr<std::uint32_t[]> ends_;
  std::size_t used_ = 0;  // bytes
  std::size_t byte_capacity_ = 0;
  std::size_t count_ = 0;  // tokens
  std::size_t token_capacity_ = 0;
};

}  // namespace elvarin::ask
