// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/unicode.h"

namespace elvarin::ask {

// The text rules of Ask ranking: folding, the character classes and the
// token stream. Pure; any thread.

enum class CharClass { separator, word, cjk };

// The class of one code point after folding.
CharClass char_class(char32_t c) noexcept;

// The 25 white-space code points that blank tests and cut points use (never
// tokens).
bool is_ask_space(char32_t c) noexcept;

// True when the text is empty or only white space. Invalid UTF-8 bytes
// count as text.
bool is_ask_blank(std::string_view utf8) noexcept;

// NFKC, full lowercase, then the final pass: U+0307 after "i" dropped, final
// sigma as medial, sharp s as "ss", dotless and dotted i as "i", the
// iota subscript as iota. Invalid UTF-8 bytes read as U+FFFD.
std::u32string fold(std::string_view utf8);

// The folded text cut into maximal runs of word or CJK code points: a word
// run is one token; a CJK run of n code points gives its n code points and
// then its n-1 overlapping pairs. Repetitions kept, in order.
std::vector<std::string> tokens(std::string_view utf8);

// The same over text already folded, calling `emit` once per token.
template <typename Emit>
void for_each_token(std::u32string_view folded, Emit&& emit);

bool is_stop_word(std::string_view token) noexcept;
bool is_overview_term(std::string_view token) noexcept;

// How ranking reads a question from its distinct tokens: none but stop
// words; an overview (an overview term with at most two other content
// terms); or terms to score.
enum class QuestionKind { no_terms, overview, terms };
QuestionKind question_kind(std::string_view question);

template <typename Emit>
void for_each_token(std::u32string_view folded, Emit&& emit) {
  std::size_t i = 0;
  std::string token;
  while (i < folded.size()) {
    const CharClass run_class = char_class(folded[i]);
    if (run_class == CharClass::separator) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < folded.size() && char_class(folded[end]) == run_class) ++end;
    if (run_class == CharClass::word) {
      token.clear();
      for (std::size_t k = i; k < end; ++k) core::unicode::append_utf8(token, folded[k]);
      emit(std::string_view(token));
    } else {
      for (std::size_t k = i; k < end; ++k) {
        token.clear();
        core::unicode::append_utf8(token, folded[k]);
        emit(std::string_view(token));
      }
      for (std::size_t k = i; k + 1 < end; ++k) {
        token.clear();
        core::unicode::append_utf8(token, folded[k]);
        core::unicode::append_utf8(token, folded[k + 1]);
        emit(std::string_view(token));
      }
    }
    i = end;
  }
}

}  // namespace elvarin::ask
