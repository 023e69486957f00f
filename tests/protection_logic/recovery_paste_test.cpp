// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "protection_logic/recovery_paste.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace elvarin::protection {
namespace {

// What a paste is expected to give: nullopt for Empty, "<too long>" for
// TooLong, otherwise the Filled text.
struct PasteCase {
  std::string name;
  std::string pasted;
  std::optional<std::string> filled;
  bool too_long = false;
};

std::ostream& operator<<(std::ostream& out, const PasteCase& c) { return out << c.name; }

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

const std::string kNbsp = "\u00A0";
const std::string kIdeographicSpace = "\u3000";

class NormalizePastedTest : public testing::TestWithParam<PasteCase> {};

TEST_P(NormalizePastedTest, GivesTheExpectedResult) {
  const PasteCase& c = GetParam();
  const PasteResult result = normalize_pasted(c.pasted);
  if (c.too_long) {
    EXPECT_TRUE(std::holds_alternative<TooLong>(result)) << result;
  } else if (!c.filled) {
    EXPECT_TRUE(std::holds_alternative<Empty>(result)) << result;
  } else {
    ASSERT_TRUE(std::holds_alternative<Filled>(result)) << result;
    EXPECT_EQ(std::get<Filled>(result).text().text(), *c.filled);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pastes, NormalizePastedTest,
    testing::Values(
        PasteCase{"Blank", "", std::nullopt}, PasteCase{"OnlySpacesAndBreaks", " \t\r\n \v\f ", std::nullopt},
        PasteCase{"OnlyNoBreakSpaces", kNbsp + kNbsp + kIdeographicSpace, std::nullopt},
        PasteCase{"LongWhiteSpaceIsEmptyNotTooLong", repeat(" ", 5000), std::nullopt},
        PasteCase{"OverTheLimitIsTooLong", repeat("a", 4097), std::nullopt, true},
        PasteCase{"LimitCountsCodePointsBeforeStripping", " " + repeat("a", 4096), std::nullopt, true},
        PasteCase{"ExactlyTheLimitIsNormalised", repeat("ab ", 1365) + "a", repeat("ab ", 1365) + "a"},
        PasteCase{"FourThousandNonAsciiCharactersFit", repeat("\u00e9", 4096), repeat("\u00e9", 4096)},
        PasteCase{"ExtraSpacesCollapse", "  abandon   ability  able ", "abandon ability able"},
        PasteCase{"LineBreaksAndTabsCollapse", "abandon\r\nability\n\table", "abandon ability able"},
        PasteCase{"MixedCaseIsKept", "Abandon\tAbility  ABLE", "Abandon Ability ABLE"},
        PasteCase{"NumberedWithFullStops", "1. abandon\n2. ability\n3. able", "abandon ability able"},
        PasteCase{"NumberedWithGluedParentheses", "1)abandon 2)ability 3)able", "abandon ability able"},
        PasteCase{"NumberedWithGluedFullStops", "1.abandon 2.ability 3.able", "abandon ability able"},
        PasteCase{"NumberedWithBareNumbers", "1 abandon 2 ability 3 able", "abandon ability able"},
        PasteCase{"NumberedWithLoneSeparators", "1. abandon 2) ability 3 able", "abandon ability able"},
        PasteCase{"GapInNumberingKeepsTheText", "1. abandon 3. ability", "1. abandon 3. ability"},
        PasteCase{"LeadingZeroKeepsTheText", "01. abandon 02. ability", "01. abandon 02. ability"},
        PasteCase{"NumberingNotFromOneKeepsTheText", "2. abandon 3. ability", "2. abandon 3. ability"},
        PasteCase{"LoneTrailingNumberKeepsTheText", "abandon 1", "abandon 1"},
        PasteCase{"ListEndingInANumberKeepsTheText", "1. abandon\n2.", "1. abandon\n2."},
        PasteCase{"NumberedNonLetterWordKeepsTheText", "1. aband0n 2. ability", "1. aband0n 2. ability"},
        PasteCase{"CommaKeepsTheTextInside", " abandon,  ability\nable ", "abandon,  ability\nable"},
        PasteCase{"HyphenKeepsTheTextInside", "abandon-ability  able", "abandon-ability  able"},
        PasteCase{"NonAsciiLetterKeepsTheTextInside", "abandon\n\u00e9l\u00e8ve able", "abandon\n\u00e9l\u00e8ve able"},
        PasteCase{"NoBreakSpaceStaysInsideAToken", "abandon" + kNbsp + "ability able",
                  "abandon" + kNbsp + "ability able"},
        PasteCase{"NoBreakSpacesAtTheEndsAreStripped", kNbsp + "abandon ability" + kNbsp, "abandon ability"},
        PasteCase{"FullWidthLettersPassThrough", "\uff41\uff42\uff41\uff4e\uff44\uff4f\uff4e  ability",
                  "\uff41\uff42\uff41\uff4e\uff44\uff4f\uff4e  ability"},
        PasteCase{"RecoveryKeyFormPassesThrough", "  ABCD-EFGH_1234-5678 ", "ABCD-EFGH_1234-5678"},
        PasteCase{"ElevenWordsAreNotCounted", repeat("abandon ", 11),
                  "abandon abandon abandon abandon abandon abandon "
                  "abandon abandon abandon abandon abandon"}),
    [](const testing::TestParamInfo<PasteCase>& info) { return info.param.name; });

TEST(NormalizePastedValueTest, NoTextIsEmpty) {
  EXPECT_TRUE(std::holds_alternative<Empty>(normalize_pasted(std::nullopt)));
}

TEST(NormalizePastedValueTest, FilledPrintsRedacted) {
  const PasteResult result = normalize_pasted("abandon ability");
  std::ostringstream out;
  out << result << ' ' << std::get<Filled>(result);
  EXPECT_EQ(out.str(), "Filled(<redacted>) Filled(<redacted>)");
  std::ostringstream others;
  others << PasteResult(Empty{}) << ' ' << PasteResult(TooLong{});
  EXPECT_EQ(others.str(), "Empty TooLong");
}

}  // namespace
}  // namespace elvarin::protection
