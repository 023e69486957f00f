// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_tokens.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

namespace elvarin::ask {
namespace {

using Range = std::pair<char32_t, char32_t>;

// Inclusive ranges. The word ranges overlap in their original listing; only
// the union matters, so the merged form is kept.
constexpr std::array<Range, 7> kWordRanges = {{
    {0x0030, 0x0039},
    {0x0041, 0x005A},
    {0x0061, 0x007A},
    {0x0080, 0x024F},
    {0x0300, 0x04FF},
    {0x0590, 0x06FF},
    {0x0900, 0x097F},
}};

constexpr std::array<Range, 6> kCjkRanges = {{
    {0x3040, 0x30FF},
    {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},
    {0xF900, 0xFAFF},
    {0xAC00, 0xD7AF},
    {0x20000, 0x2FA1F},
}};

template <std::size_t N>
bool in_ranges(const std::array<Range, N>& ranges, char32_t c) noexcept {
  return std::any_of(ranges.begin(), ranges.end(), [c](const Range& r) { return c >= r.first && c <= r.second; });
}

// Sorted, so a binary search answers membership.
constexpr std::array<std::string_view, 121> kStopWords = {
    "a",         "about",   "above",  "after",     "again",   "against", "all",     "also", "am",         "an",
    "and",       "any",     "are",    "as",        "at",      "be",      "because", "been", "before",     "being",
    "below",     "between", "both",   "but",       "by",      "did",     "do",      "does", "doing",      "down",
    "during",    "each",    "few",    "for",       "from",    "further", "had",     "has",  "have",       "having",
    "he",        "her",     "here",   "hers",      "herself", "him",     "himself", "his",  "how",        "i",
    "if",        "in",      "into",   "is",        "it",      "its",     "itself",  "just", "me",         "more",
    "most",      "my",      "myself", "now",       "of",      "off",     "on",      "once", "only",       "or",
    "other",     "our",     "ours",   "ourselves", "out",     "over",    "own",     "same", "she",        "so",
    "some",      "such",    "than",   "that",      "the",     "their",   "theirs",  "them", "themselves", "then",
    "there",     "these",   "they",   "this",      "those",   "through", "to",      "too",  "under",      "until",
    "up",        "us",      "very",   "was",       "we",      "were",    "what",    "when", "where",      "which",
    "while",     "who",     "whom",   "whose",     "why",     "with",    "you",     "your", "yours",      "yourself",
    "yourselves"};

constexpr std::array<std::string_view, 8> kOverviewTerms = {"agenda", "highlights", "overview",  "recap",
                                                            "recent", "summarise",  "summarize", "summary"};

bool is_nfkc_inert(char32_t c) noexcept {
  return c < 0x80 || (c >= 0xC0 && c <= 0xFF) || c == 0x2013 || c == 0x2014 || c == 0x2018 || c == 0x2019 ||
         c == 0x201C || c == 0x201D;
}

}  // namespace

CharClass char_class(char32_t c) noexcept {
  if (c == 0x0085 || c == 0x00A0) return CharClass::separator;
  if (in_ranges(kWordRanges, c)) return CharClass::word;
  if (in_ranges(kCjkRanges, c)) return CharClass::cjk;
  return CharClass::separator;
}

bool is_ask_space(char32_t c) noexcept {
  return (c >= 0x0009 && c <= 0x000D) || c == 0x0020 || c == 0x0085 || c == 0x00A0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_ask_blank(std::string_view utf8) noexcept {
  // Most texts answer at their first byte; decode only from the first
  // byte that is not ASCII.
  std::size_t i = 0;
  for (; i < utf8.size() && static_cast<unsigned char>(utf8[i]) < 0x80; ++i) {
    if (!is_ask_space(static_cast<char32_t>(utf8[i]))) return false;
  }
  try {
    const std::u32string text = core::unicode::decode_lenient(utf8.substr(i));
    return std::all_of(text.begin(), text.end(), is_ask_space);
  } catch (...) {
    return false;
  }
}

std::u32string fold(std::string_view utf8) {
  // ASCII is its own NFKC form and lowercases byte by byte; most text is.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::u32string out(utf8.size(), U'\0');
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      const char c = utf8[i];
      out[i] = static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return out;
  }
  std::u32string decoded = core::unicode::decode_lenient(utf8);
  // Text made only of characters that are their own NFKC form and never
  // compose with a neighbour (Latin-1 letters, typographic quotes and
  // dashes) skips normalisation; anything else goes through it.
  if (!std::all_of(decoded.begin(), decoded.end(), is_nfkc_inert)) {
    decoded = core::unicode::decode(core::unicode::nfkc(core::unicode::encode(decoded)));
  }
  const std::u32string lowered = core::unicode::to_lower_full(decoded);
  std::u32string out;
  out.reserve(lowered.size());
  for (const char32_t c : lowered) {
    switch (c) {
      case 0x0307:
        if (!out.empty() && out.back() == U'i') continue;
        out.push_back(c);
        break;
      case 0x03C2:
        out.push_back(0x03C3);
        break;
      case 0x00DF:
      case 0x1E9E:
        out.append(U"ss");
        break;
      case 0x0131:
      case 0x0130:
        out.push_back(U'i');
        break;
      case 0x0345:
        out.push_back(0x03B9);
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::vector<std::string> tokens(std::string_view utf8) {
  std::vector<std::string> out;
  for_each_token(fold(utf8), [&out](std::string_view token) { out.emplace_back(token); });
  return out;
}

bool is_stop_word(std::string_view token) noexcept {
  return std::binary_search(kStopWords.begin(), kStopWords.end(), token);
}

bool is_overview_term(std::string_view token) noexcept {
  return std::binary_search(kOverviewTerms.begin(), kOverviewTerms.end(), token);
}

QuestionKind question_kind(std::string_view question) {
  std::set<std::string> terms;
  for_each_token(fold(question), [&terms](std::string_view token) { terms.emplace(token); });
  std::size_t content_terms = 0;
  std::size_t other_terms = 0;
  bool names_overview = false;
  for (const std::string& term : terms) {
    if (is_stop_word(term)) continue;
    ++content_terms;
    if (is_overview_term(term)) {
      names_overview = true;
    } else {
      ++other_terms;
    }
  }
  if (content_terms == 0) return QuestionKind::no_terms;
  return names_overview && other_terms <= 2 ? QuestionKind::overview : QuestionKind::terms;
}

}  // namespace elvarin::ask
