// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/search/code_points.h"

#include <utf8proc.h>

#include "core/unicode.h"

namespace elvarin::core::search_detail {

std::size_t decode_multibyte_at(std::string_view text, std::size_t pos, char32_t& out) noexcept {
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                  static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  if (n <= 0) {
    out = 0xFFFD;
    return 1;
  }
  out = static_cast<char32_t>(cp);
  return static_cast<std::size_t>(n);
}

std::size_t advance(std::string_view text, std::size_t pos, std::size_t count) noexcept {
  char32_t ignored = 0;
  for (; count > 0 && pos < text.size(); --count) pos += decode_at(text, pos, ignored);
  return pos;
}

char32_t lower_non_ascii(char32_t c) noexcept {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

namespace {

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kDottedCapitalI = 0x0130;

bool is_continuation(char byte) noexcept { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The start of the character that ends at `pos` (a character start above
// 0), as the forward walk reads it: every byte that is not a continuation
// byte starts a character, so the nearest one within four bytes either
// decodes up to `pos` or the last byte stands alone as U+FFFD.
std::size_t previous_start(std::string_view text, std::size_t pos, char32_t& out) noexcept {
  const std::size_t floor = pos > 4 ? pos - 4 : 0;
  std::size_t q = pos - 1;
  while (q > floor && is_continuation(text[q])) --q;
  if (!is_continuation(text[q])) {
    char32_t c = 0;
    if (q + decode_at(text, q, c) == pos) {
      out = c;
      return q;
    }
  }
  out = 0xFFFD;
  return pos - 1;
}

// Final_Sigma for the capital sigma at text[pos, pos + length): a cased
// character before it and none after it, case-ignorable ones skipped.
bool sigma_ends_a_word(std::string_view text, std::size_t pos, std::size_t length) noexcept {
  char32_t c = 0;
  bool cased_before = false;
  for (std::size_t at = pos; at > 0;) {
    at = previous_start(text, at, c);
    if (!unicode::is_case_ignorable(c)) {
      cased_before = unicode::is_cased(c);
      break;
    }
  }
  if (!cased_before) return false;
  for (std::size_t at = pos + length; at < text.size();) {
    at += decode_at(text, at, c);
    if (!unicode::is_case_ignorable(c)) return !unicode::is_cased(c);
  }
  return true;
}

}  // namespace

LowerForm lower_multibyte_in_text(std::string_view text, std::size_t pos, std::size_t length, char32_t c) noexcept {
  if (c == kDottedCapitalI) return LowerForm{{U'i', 0x0307}, 2};
  if (c == kCapitalSigma) return LowerForm{{sigma_ends_a_word(text, pos, length) ? U'\u03C2' : U'\u03C3', 0}, 1};
  return LowerForm{{lower_non_ascii(c), 0}, 1};
}

}  // namespace elvarin::core::search_detail
