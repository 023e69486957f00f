// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_tokens.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace elvarin::ask {
namespace {

using Tokens = std::vector<std::string>;

// Pins down how text is folded, cut into tokens and classified. One parameterized body runs
// tokens() on a table of named inputs, and the name both labels a failure and becomes the test's
// suffix. The later tests call the folding, blank, character class and vocabulary functions
// directly, because a token list alone would not show which of them went wrong. No test keeps
// state for another, so they can run in any order.
struct TokenCase {
  const char* name;
  std::string text;
  Tokens expected;
  friend void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }
};

class AskTokensTest : public ::testing::TestWithParam<TokenCase> {};

// Compares whole vectors, so order and repeats count. Three kana must give the three single
// characters first and then the two overlapping pairs, five tokens in all, while a lone ideograph
// after a word gives no pair.
TEST_P(AskTokensTest, CutsTheFoldedText) { EXPECT_EQ(tokens(GetParam().text), GetParam().expected); }

// Case names must be unique and made of letters, digits and underscores, since googletest builds
// test names from them. In the last case the literal is split after \xFF because c and d are hex
// digits and would otherwise join the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, AskTokensTest,
    ::testing::Values(
        TokenCase{"plain_words", "Budget review, Friday!", {"budget", "review", "friday"}},
        TokenCase{
            "apostrophe_and_hyphen_split", "don't follow-up snake_case", {"don", "t", "follow", "up", "snake", "case"}},
        TokenCase{"two_ideographs", "\u4F1A\u8BAE", {"\u4F1A", "\u8BAE", "\u4F1A\u8BAE"}},
        TokenCase{"three_kana", "\u3042\u3044\u3046", {"\u3042", "\u3044", "\u3046", "\u3042\u3044", "\u3044\u3046"}},
        TokenCase{"word_then_cjk_is_two_runs", "ok\u4F1A", {"ok", "\u4F1A"}},
        TokenCase{"latin1_and_quotes",
                  "\u00C0\u00C9\u00CE Caf\u00E9\u2019s \u201Cok\u201D \u2014 \u00FF",
                  {"\u00E0\u00E9\u00EE", "caf\u00E9", "s", "ok", "\u00FF"}},
        TokenCase{"decomposed_accent_composes", "Cafe\u0301", {"caf\u00E9"}},
        TokenCase{"sharp_s", "Stra\u00DFe STRASSE Stra\u1E9Ee", {"strasse", "strasse", "strasse"}},
        TokenCase{"fullwidth_latin", "\uFF22\uFF35\uFF24\uFF27\uFF25\uFF34", {"budget"}},
        TokenCase{"sigma_forms",
                  "\u039F\u0394\u039F\u03A3 \u03BF\u03B4\u03BF\u03C2",
                  {"\u03BF\u03B4\u03BF\u03C3", "\u03BF\u03B4\u03BF\u03C3"}},
        TokenCase{"dotted_and_dotless_i", "\u0130stanbul \u0131stanbul", {"istanbul", "istanbul"}},
        TokenCase{"no_break_space_separates", "a\u00A0b\u0085c", {"a", "b", "c"}},
        TokenCase{"digits_and_cyrillic", "Q3 \u041F\u043B\u0430\u043D", {"q3", "\u043F\u043B\u0430\u043D"}},
        TokenCase{"symbols_dropped", "\u2014 \U0001F600 ###", {}},
        TokenCase{"invalid_bytes_are_separators",
                  std::string("ab\xFF"
                              "cd"),
                  {"ab", "cd"}}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

TEST(AskFoldTest, DropsTheDotAfterIOnly) {
  // The combining dot vanishes after a plain or a dotless i, both of which fold to i, but stays
  // after the digit 1.
  EXPECT_EQ(fold("I\u0307 \u0131\u0307 1\u0307"), U"i i 1\u0307");
  EXPECT_EQ(fold("\u0345"), U"\u03B9");
}

TEST(AskSpaceTest, KnowsTheTwentyFiveSpaces) {
  int count = 0;
  // The scan stops at 0x4000, which still takes in the ideographic space U+3000, the one tested by
  // name below.
  for (char32_t c = 0; c < 0x4000; ++c) count += is_ask_space(c) ? 1 : 0;
  EXPECT_EQ(count, 25);
  EXPECT_TRUE(is_ask_blank(" \t\u3000\u00A0"));
  // Empty text counts as blank, the same as text made only of spaces.
  EXPECT_TRUE(is_ask_blank(""));
  EXPECT_FALSE(is_ask_blank(" . "));
  // The zero-width space is not white space here.
  EXPECT_FALSE(is_ask_blank("\u200B"));
}

TEST(AskClassTest, SeparatesInsideWordRanges) {
  EXPECT_EQ(char_class(0x00A0), CharClass::separator);
  EXPECT_EQ(char_class(0x0085), CharClass::separator);
  EXPECT_EQ(char_class(0x00D7), CharClass::word);  // a symbol inside Latin-1, kept as the table says
  EXPECT_EQ(char_class(0x0250), CharClass::separator);
  EXPECT_EQ(char_class(0x0966), CharClass::word);
  EXPECT_EQ(char_class(0xAC00), CharClass::cjk);
  // This value and the next pin the inclusive end of a CJK range: 0x2FA1F is in, 0x2FA20 is out.
  EXPECT_EQ(char_class(0x2FA1F), CharClass::cjk);
  EXPECT_EQ(char_class(0x2FA20), CharClass::separator);
}

TEST(AskVocabularyTest, KnowsEveryStopWordAndOverviewTerm) {
  const std::string stop =
      "a about above after again against all also am an and any are as at be because been before being below "
      "between both but by did do does doing down during each few for from further had has have having he her "
      "here hers herself him himself his how i if in into is it its itself just me more most my myself now of "
      "off on once only or other our ours ourselves out over own same she so some such than that the their "
      "theirs them themselves then there these they this those through to too under until up us very was we "
      "were what when where which while who whom whose why with you your yours yourself yourselves";
  const Tokens words = tokens(stop);
  // The count guards the literal above: a blank lost where two of its lines meet would fuse two
  // words and give 120.
  ASSERT_EQ(words.size(), 121u);
  for (const std::string& word : words) EXPECT_TRUE(is_stop_word(word)) << word;
  for (const char* term :
       {"recap", "agenda", "recent", "summary", "overview", "summarise", "summarize", "highlights"}) {
    EXPECT_TRUE(is_overview_term(term)) << term;
    // The two vocabularies must not overlap for these terms.
    EXPECT_FALSE(is_stop_word(term)) << term;
  }
  EXPECT_FALSE(is_stop_word("budget"));
  EXPECT_FALSE(is_stop_word(""));
}

}  // namespace
}  // namespace elvarin::ask
