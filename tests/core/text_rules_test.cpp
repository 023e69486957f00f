// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/text_rules.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/unicode.h"

namespace elvarin::core {
namespace {

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t k = 0; k < times; ++k) out += unit;
  return out;
}

struct CollapseCase {
  const char* name;
  std::string input;
  std::string expected;
};
void PrintTo(const CollapseCase& c, std::ostream* out) { *out << c.name; }

class CollapseTest : public ::testing::TestWithParam<CollapseCase> {};

TEST_P(CollapseTest, SanitizeTranscriptText) {
  EXPECT_EQ(sanitize_transcript_text(GetParam().input), GetParam().expected);
}

const std::string kIdeographicSpace = "\xE3\x80\x80";
const std::string kReplacementChar = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    TextRules, CollapseTest,
    ::testing::Values(
        CollapseCase{"FortyBangsBecomeOne", "Wow" + repeat("!", 40), "Wow!"},
        CollapseCase{"ThirtyOneBangsStay", "Wow" + repeat("!", 31), "Wow" + repeat("!", 31)},
        CollapseCase{"SpacedQuestionMarksDropTheirWhitespace", "Really" + repeat(" ?", 40), "Really?"},
        CollapseCase{"EllipsisInSentenceStays", "Well... I think we should ship the release on Friday.",
                     "Well... I think we should ship the release on Friday."},
        CollapseCase{"ThirtyOneDotsAreTooShortToWalk", repeat(".", 31), repeat(".", 31)},
        CollapseCase{"FiftyDotsBecomeOne", repeat(".", 50), "."},
        CollapseCase{"AlternatingMarksAreRunsOfOne", repeat("!?", 60), repeat("!?", 60)},
        CollapseCase{"SpaceAfterTheRunIsKept", repeat("!", 32) + " word", "! word"},
        CollapseCase{"WhitespaceBeforeTheRunGoesEvenWhenLong", "a \t  " + repeat("!", 40) + "   b", "a!   b"},
        CollapseCase{"UnicodeWhitespaceInsideTheRun", "x" + repeat(kIdeographicSpace + "!", 40), "x!"},
        CollapseCase{"SeveralSpacesBetweenMarksStillJoin", "go" + repeat("?   ", 32) + "on", "go?   on"},
        CollapseCase{"TrailingWhitespaceAfterRunStays", "end" + repeat("!", 40) + "  \n", "end!  \n"},
        CollapseCase{"ShortRunsAroundOtherMarksStay", repeat("!", 20) + " " + repeat("?", 20) + " " + repeat(".", 20),
                     repeat("!", 20) + " " + repeat("?", 20) + " " + repeat(".", 20)},
        CollapseCase{"RunsOfDifferentMarksCollapseSeparately", repeat("!", 40) + " " + repeat("?", 40), "!?"},
        CollapseCase{"ShortRunInteriorWhitespaceCopied", "so " + repeat("! ", 10) + repeat("x", 30),
                     "so " + repeat("! ", 10) + repeat("x", 30)},
        CollapseCase{"LongWhitespaceNotFollowedByMark", repeat("!" + std::string(200, ' ') + "x", 40),
                     repeat("!" + std::string(200, ' ') + "x", 40)},
        CollapseCase{"InvalidBytesBecomeReplacement", "\xFF" + repeat("!", 40), kReplacementChar + "!"},
        CollapseCase{"ShortInvalidTextIsMadeValid", "a\xFF", "a" + kReplacementChar},
        CollapseCase{"InvalidByteSplitsARun", repeat("!", 20) + "\xC3" + repeat("!", 20),
                     repeat("!", 20) + kReplacementChar + repeat("!", 20)},
        CollapseCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The rule written as literally as possible, rescanning freely; the real
// walk must agree with it on every input.
std::u32string reference_collapse(const std::u32string& s) {
  if (s.size() < kPathologicalPunctuationRun) return s;
  auto guarded = [](char32_t c) { return c == U'!' || c == U'?' || c == U'.'; };
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (!guarded(s[i])) {
      out += s[i++];
      continue;
    }
    const char32_t m = s[i];
    std::size_t count = 1;
    std::size_t last = i;
    for (std::size_t j = i + 1; j < s.size();) {
      std::size_t k = j;
      while (k < s.size() && unicode::is_space(s[k])) ++k;
      if (k < s.size() && s[k] == m) {
        ++count;
        last = k;
        j = k + 1;
      } else {
        break;
      }
    }
    if (count >= kPathologicalPunctuationRun) {
      while (!out.empty() && unicode::is_space(out.back())) out.pop_back();
      out += m;
    } else {
      out += s.substr(i, last - i + 1);
    }
    i = last + 1;
  }
  return out;
}

TEST(TextRulesTest, CollapseAgreesWithLiteralRuleOnRandomText) {
  // Two mixes: mostly one mark with whitespace (long runs), and everything.
  const std::u32string dense = std::u32string(24, U'!') + U"      \u3000\n.a";
  const std::u32string mixed = U"!!!???...  \u3000\naa";
  std::mt19937 rng(20240611);
  int collapsed = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::u32string& alphabet = round % 2 == 0 ? dense : mixed;
    std::uniform_int_distribution<std::size_t> length(0, 200);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::u32string text;
    for (std::size_t n = length(rng); n > 0; --n) text += alphabet[pick(rng)];
    const std::string utf8 = unicode::encode(text);
    const std::string expected = unicode::encode(reference_collapse(text));
    ASSERT_EQ(sanitize_transcript_text(utf8), expected) << utf8;
    collapsed += expected != utf8 ? 1 : 0;
  }
  // The table must really exercise the collapse, not only the copy.
  EXPECT_GT(collapsed, 400);
}

struct LexicalCase {
  const char* name;
  std::string input;
  bool expected;
};
void PrintTo(const LexicalCase& c, std::ostream* out) { *out << c.name; }

class LexicalTest : public ::testing::TestWithParam<LexicalCase> {};

TEST_P(LexicalTest, HasLexicalContent) { EXPECT_EQ(has_lexical_content(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    TextRules, LexicalTest,
    ::testing::Values(LexicalCase{"Empty", "", false}, LexicalCase{"OnlyPunctuation", "!?.,-", false},
                      LexicalCase{"OnlyWhitespace", " \t\n" + kIdeographicSpace, false},
                      LexicalCase{"Emoji", "\xF0\x9F\x99\x82", false}, LexicalCase{"InvalidBytes", "\xFF\xFE", false},
                      LexicalCase{"LatinLetter", "...a...", true}, LexicalCase{"AccentedLetter", "\xC3\xA9", true},
                      LexicalCase{"DecimalDigit", "7", true}, LexicalCase{"VulgarFractionOneHalf", "\xC2\xBD", true},
                      LexicalCase{"RomanNumeralTwelve", "\xE2\x85\xAB", true},
                      LexicalCase{"SuperscriptTwo", "\xC2\xB2", true},
                      LexicalCase{"CjkNumeralThree", "\xE4\xB8\x89", true},
                      LexicalCase{"CjkIdeograph", "\xE4\xB8\xAD", true},
                      LexicalCase{"ModifierLetter", "\xCA\xB0", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct SegmentTextCase {
  const char* name;
  std::string input;
  std::string expected;
};
void PrintTo(const SegmentTextCase& c, std::ostream* out) { *out << c.name; }

class SegmentTextTest : public ::testing::TestWithParam<SegmentTextCase> {};

TEST_P(SegmentTextTest, SanitizeSegmentText) {
  EXPECT_EQ(sanitize_segment_text(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    TextRules, SegmentTextTest,
    ::testing::Values(SegmentTextCase{"SpacesAroundAWordAreTrimmed", "  hello \t", "hello"},
                      SegmentTextCase{"UnicodeWhitespaceTrimmed", kIdeographicSpace + "hi" + kIdeographicSpace, "hi"},
                      SegmentTextCase{"ThirtyOneDotsBecomeEmpty", repeat(".", 31), ""},
                      SegmentTextCase{"FiftyDotsBecomeEmpty", repeat(".", 50), ""},
                      SegmentTextCase{"CollapsedThenTrimmed", "  Wow" + repeat(" !", 40) + "  ", "Wow!"},
                      SegmentTextCase{"VulgarFractionIsKept", " \xC2\xBD ", "\xC2\xBD"},
                      SegmentTextCase{"RomanNumeralIsKept", "\xE2\x85\xA2", "\xE2\x85\xA2"},
                      SegmentTextCase{"WhitespaceOnly", " \n\t ", ""},
                      SegmentTextCase{"InvalidBytesAloneAreNotLexical", "  \xFF  ", ""},
                      SegmentTextCase{"InvalidBytesNextToWordsAreReplaced", " \xFFword ", kReplacementChar + "word"},
                      SegmentTextCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::core
