// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <string_view>

namespace elvarin::core::search_detail {

// Walks UTF-8 the way unicode::length and unicode::decode_lenient do: a valid
// sequence is one code point, every invalid byte is one U+FFFD. Any byte
// below 0x80 or from 0xC0 up always starts a code point in that walk, so a
// scan may jump straight to such a byte.

// Out-of-line half of decode_at below, for non-ASCII input.
std::size_t decode_multibyte_at(std::string_view text, std::size_t pos, char32_t& out) noexcept;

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

// The full case folding of one character (unicode::casefold): one code
// point, or up to three ("ß" is "ss", U+0390 is three). Folding needs no
// context, so every capital and small sigma fold alike.
struct FoldForm {
  char32_t code_points[3];
  std::size_t size;
};

FoldForm fold_non_ascii(char32_t c) noexcept;

inline FoldForm fold(char32_t c) noexcept {
  if (c < 0x80) return FoldForm{{(c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c, 0, 0}, 1};
  return fold_non_ascii(c);
}

}  // namespace elvarin::core::search_detail
