// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <string_view>

namespace elvarin::core::search_detail {

// Walks UTF-8 the way unicode::length and unicode::decode_lenient do: a valid
// sequence is one code point, every invalid byte is one U+FFFD. Any byte
// below 0x80 or from 0xC0 up always starts a code point in that walk, so a
// scan may jump straight to such a byte.

// Out-of-line halves of decode_at and lower below, for non-ASCII input.
std::size_t decode_multibyte_at(std::string_view text, std::size_t pos, char32_t& out) noexcept;
char32_t lower_non_ascii(char32_t c) noexcept;

// Decodes the code point at text[pos] (pos < text.size()); stores it in `out`
// and returns the number of bytes it spans.
inline std::size_t decode_at(std::string_view text, std::size_t pos, char32_t& out) noexcept {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) {
    out = byte;
    return 1;
  }
  return decode_multibyte_at(text, pos, out);
}

// The byte offset `count` code points after `pos`, or text.size().
std::size_t advance(std::string_view text, std::size_t pos, std::size_t count) noexcept;

// Simple (one-to-one) Unicode lowercase of one code point: the mapping of
// unicode::to_lower, without building a string.
inline char32_t lower(char32_t c) noexcept {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  return lower_non_ascii(c);
}

// The full lowercase of one character of a text: one code point, or two.
struct LowerForm {
  char32_t code_points[2];
  std::size_t size;
};

LowerForm lower_multibyte_in_text(std::string_view text, std::size_t pos, std::size_t length, char32_t c) noexcept;

// The full lowercase of `c`, the character spanning text[pos, pos + length),
// as unicode::to_lower_full gives it inside the whole text: a capital sigma
// reads its neighbours to tell a word's end.
inline LowerForm lower_in_text(std::string_view text, std::size_t pos, std::size_t length, char32_t c) noexcept {
  if (c < 0x80) return LowerForm{{lower(c), 0}, 1};
  return lower_multibyte_in_text(text, pos, length, c);
}

}  // namespace elvarin::core::search_detail
