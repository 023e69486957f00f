// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "protection_logic/recovery_paste.h"

#include <cstdio>
#include <cstring>
#include <ostream>
#include <vector>

#include "core/unicode.h"

namespace elvarin::protection {
namespace {

// One code point at `at` and its byte length; a stray byte counts as one
// character that is not white space. Decodes in place so no copy of the
// phrase is made.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text, std::size_t at) {
  // The cast to unsigned matters because char may be signed, and a lead byte such as 0xE2 would
  // then be negative and fail the comparisons below. Traced example: C2 A0 gives (0x02 << 6) |
  // 0x20 = 0xA0 with length 2.
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  char32_t value = lead;
  if (lead >= 0xF0) {
    length = 4;
    value = lead & 0x07U;
  } else if (lead >= 0xE0) {
    length = 3;
    value = lead & 0x0FU;
  } else if (lead >= 0xC0) {
    length = 2;
    value = lead & 0x1FU;
  } else if (lead >= 0x80) {
    return {0xFFFD, 1};
  }
  // A sequence cut off by the end of the text counts as one stray byte, which keeps the loop below
  // from reading past the view.
  if (at + length > text.size()) return {0xFFFD, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0U) != 0x80U) return {0xFFFD, 1};
    value = (value << 6U) | (next & 0x3FU);
  }
  return {value, length};
}

// The byte offset of the last code point's start.
std::size_t last_code_point_start(std::string_view text) {
  // Needs a non-empty text, since size() - 1 would wrap around; strip() checks that first. At most
  // three steps back are enough, because a four-byte character has three continuation bytes.
  std::size_t at = text.size() - 1;
  for (std::size_t steps = 0; at > 0 && steps < 3; ++steps) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0U) != 0x80U) break;
    --at;
  }
  return at;
}

std::string_view strip(std::string_view text) {
  while (!text.empty()) {
    const auto [c, length] = next_code_point(text, 0);
    if (!core::unicode::is_space(c)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    const std::size_t at = last_code_point_start(text);
    const auto [c, length] = next_code_point(text, at);
    // The character must reach exactly to the end. In "a", space, 0x80 the start found is the
    // space at 1 with length 1, and 1 + 1 is not 3, so nothing is cut off.
    if (!core::unicode::is_space(c) || at + length != text.size()) break;
    text.remove_suffix(length);
  }
  return text;
}

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text) {
    // Counts the bytes that begin a character: C3 A9 counts once. Stray continuation bytes add
    // nothing.
    if ((static_cast<unsigned char>(byte) & 0xC0U) != 0x80U) ++count;
  }
  return count;
}

// Splitting knows ASCII white space only, unlike strip(). A no-break space between two words stays
// inside a token, which then fails all_letters(), and the paste keeps its inner form.
bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool all_letters(std::string_view token) {
  if (token.empty()) return false;
  for (const char c : token) {
    if (!is_ascii_letter(c)) return false;
  }
  return true;
}

// Views into the pasted text: they hold positions, never a copy of it.
using Tokens = std::vector<std::string_view>;

Tokens split(std::string_view text) {
  Tokens tokens;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_separator(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !is_separator(text[at])) ++at;
    if (at != start) tokens.push_back(text.substr(start, at - start));
  }
  return tokens;
}

// "N", "N.", "N)" optionally followed by glued letters: the number must be
// `expected` as written plainly. Returns the glued letters (maybe empty),
// or nothing when the token is not that item.
std::optional<std::string_view> item_word(std::string_view token, std::size_t expected) {
  std::size_t digits = 0;
  while (digits < token.size() && is_ascii_digit(token[digits])) ++digits;
  if (digits == 0) return std::nullopt;
  const std::string_view number = token.substr(0, digits);
  // Comparing with the printed number refuses leading zeros and very long digit runs without
  // parsing them: "01" is not item 1. A 64-bit size_t has at most 20 digits, so the buffer has
  // room for the terminator.
  char written[24];
  const int width = std::snprintf(written, sizeof written, "%zu", expected);
  if (width <= 0 || number != std::string_view(written, static_cast<std::size_t>(width))) return std::nullopt;
  std::string_view rest = token.substr(digits);
  if (!rest.empty() && (rest.front() == '.' || rest.front() == ')')) rest.remove_prefix(1);
  for (const char c : rest) {
    if (!is_ascii_letter(c)) return std::nullopt;
  }
  return rest;
}

// The words of a cleanly numbered list, or false at the first deviation.
bool unnumber(const Tokens& tokens, Tokens& words) {
  // Tokens "1.", "alpha", "2)beta" give alpha and beta: the empty rest of "1." takes the next
  // token, while "2)beta" brings its own word. After a false return, words may hold a partial list
  // that must not be used.
  std::size_t at = 0;
  std::size_t expected = 1;
  while (at < tokens.size()) {
    const std::optional<std::string_view> glued = item_word(tokens[at], expected);
    if (!glued) return false;
    std::string_view word = *glued;
    ++at;
    if (word.empty()) {
      if (at == tokens.size()) return false;
      word = tokens[at++];
    }
    if (!all_letters(word)) return false;
    words.push_back(word);
    ++expected;
  }
  return true;
}

Filled filled_from(std::string_view text) { return Filled(security::SecureBytes::copy_of(text)); }

}  // namespace

PasteResult normalize_pasted(std::optional<std::string_view> utf8) {
  if (!utf8) return Empty{};
  const std::string_view stripped = strip(*utf8);
  if (stripped.empty()) return Empty{};
  // Blank input was caught above, so it is Empty however long it is.
  if (code_points(*utf8) > kMaxPasteLength) return TooLong{};

  const Tokens tokens = split(stripped);
  Tokens words;
  const Tokens& list = unnumber(tokens, words) ? words : tokens;
  for (const std::string_view token : list) {
    if (!all_letters(token)) return filled_from(stripped);
  }

  // One space fewer than there are words: two words of 5 and 4 letters take 1 + 9 = 10 bytes. The
  // list must not be empty here, or the subtraction would wrap around.
  std::size_t size = list.size() - 1;
  for (const std::string_view token : list) size += token.size();
  security::SecureBytes joined(static_cast<std::int64_t>(size));
  std::size_t at = 0;
  for (const std::string_view token : list) {
    // The offset is 0 only before the first word, because all_letters() has refused empty tokens.
    if (at != 0) joined.data()[at++] = std::byte{' '};
    std::memcpy(joined.data() + at, token.data(), token.size());
    at += token.size();
  }
  return Filled(std::move(joined));
}

std::ostream& operator<<(std::ostream& out, const Filled&) { return out << "Filled(<redacted>)"; }
std::ostream& operator<<(std::ostream& out, Empty) { return out << "Empty"; }
std::ostream& operator<<(std::ostream& out, TooLong) { return out << "TooLong"; }
std::ostream& operator<<(std::ostream& out, const PasteResult& result) {
  std::visit([&out](const auto& value) { out << value; }, result);
  return out;
}

}  // namespace elvarin::protection
