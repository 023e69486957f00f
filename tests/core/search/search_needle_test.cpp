// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/search/search_needle.h"

#include <gtest/gtest.h>

#include <ostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/search/code_points.h"
#include "core/unicode.h"

namespace elvarin::core {
namespace {

struct FindCase {
  const char* name;
  std::string text;
  std::string query;
  std::optional<std::size_t> expected;  // code point index
};

void PrintTo(const FindCase& c, std::ostream* out) { *out << c.name; }

class SearchNeedleFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(SearchNeedleFind, FindsFirstOccurrenceInCodePoints) {
  const FindCase& c = GetParam();
  EXPECT_EQ(SearchNeedle(c.query).find_in(c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchNeedleFind,
    ::testing::Values(
        FindCase{"lower_query", "Hello World", "world", 6},
        FindCase{"upper_query", "hello world", "WORLD", 6},
        FindCase{"trimmed_query", "hello world", " \t world\n", 6},
        FindCase{"ideographic_space_trimmed", "hello world", "\u3000world\u00a0", 6},
        FindCase{"inner_space_kept", "hello world", "o w", 4},
        FindCase{"first_of_several", "abcabcabc", "cab", 2},
        FindCase{"at_start", "Planning", "plan", 0},
        FindCase{"at_end", "Quarterly planning", "NING", 14},
        FindCase{"runs_past_end", "abc", "bcd", std::nullopt},
        FindCase{"longer_than_text", "ab", "abc", std::nullopt},
        FindCase{"empty_text", "", "a", std::nullopt},
        FindCase{"absent", "budget review", "roadmap", std::nullopt},
        FindCase{"accented_upper_text", "Réunion ÉTÉ", "été", 8},
        FindCase{"accented_upper_query", "réunion été", "ÉTÉ", 8},
        FindCase{"cyrillic", "Привет Мир", "мир", 7},
        FindCase{"greek", "Η ΣΟΦΙΑ", "σοφια", 2},
        FindCase{"after_emoji", "😀😀 Party", "party", 3},
        FindCase{"kelvin_sign_lowers_to_k", "5 \u212Aelvin", "kelvin", 2},
        FindCase{"dotted_capital_i", "İstanbul", "istanbul", 0},
        FindCase{"supplementary_plane_case", "x\U00010400y", "\U00010400Y", 1},
        FindCase{"near_misses_before_match", "kkKkKelvix kelvin", "KELVIN", 11},
        FindCase{"invalid_byte_counts_one", "a\xff" "b", "b", 2},
        FindCase{"truncated_sequence_counts_per_byte", "\xe2\x80" "K", "k", 2},
        FindCase{"replacement_matches_invalid_byte", "a\xff" "b", "\ufffd" "b", 1},
        FindCase{"replacement_matches_stray_continuation", "é\x80", "\ufffd", 1},
        FindCase{"replacement_not_inside_valid_text", "été", "\ufffd", std::nullopt},
        FindCase{"no_folding_beyond_lowercase", "STRASSE", "straße", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchNeedle, BlankQueryIsEmptyAndMatchesNothing) {
  for (const char* query : {"", " ", "\t\n ", "\u3000\u2028"}) {
    const SearchNeedle needle(query);
    EXPECT_TRUE(needle.empty()) << query;
    EXPECT_EQ(needle.find_in("anything at all"), std::nullopt) << query;
  }
}

TEST(SearchNeedle, NeedleIsTrimmedAndLowered) {
  const SearchNeedle needle("  ÀB c\t");
  EXPECT_EQ(needle.lowered(), U"àb c");
  EXPECT_EQ(needle.length(), 4u);
}

// Every position of a match in texts long enough to cross vector blocks and
// end in a partial tail, with one- and multi-byte filler before it.
TEST(SearchNeedle, FindsMatchAtEveryPosition) {
  for (const std::u32string& filler : {std::u32string(U"a"), std::u32string(U"é"), std::u32string(U"€")}) {
    for (std::size_t at = 0; at <= 50; ++at) {
      std::u32string text;
      for (std::size_t i = 0; i < at; ++i) text += filler;
      text += U"XyZ";
      for (std::size_t i = 0; i < (at % 7); ++i) text += filler;
      EXPECT_EQ(SearchNeedle("xyz").find_in(unicode::encode(text)), at)
          << unicode::encode(filler) << " at " << at;
    }
  }
}

TEST(SearchNeedle, FindsEveryFormThatLowersToTheFirstCharacter) {
  // Theta has two capitals with different lead bytes (U+0398 and U+03F4).
  EXPECT_EQ(SearchNeedle("θ").find_in("x\u0398"), 1u);
  EXPECT_EQ(SearchNeedle("θ").find_in("xx\u03F4"), 2u);
}

// The byte scan must agree with lowercasing the whole decoded text, on texts
// dense with characters that have several forms or several bytes.
TEST(SearchNeedle, AgreesWithDecodingWholeText) {
  const std::vector<std::string> fragments = {"a", "A", "b", "B", "k", "K", "\u212A", "i", "I", "\u0130",
                                           "\u00e9", "\u00c9", "\u20ac", "\xff", "\xe2", " ", "\U0001F600"};
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> fragment(0, fragments.size() - 1);
  std::uniform_int_distribution<int> text_len(0, 60);
  std::uniform_int_distribution<int> needle_len(1, 3);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    for (int n = text_len(rng); n > 0; --n) text += fragments[fragment(rng)];
    std::string query;
    for (int n = needle_len(rng); n > 0; --n) query += fragments[fragment(rng)];
    const SearchNeedle needle(query);
    std::optional<std::size_t> expected;
    if (!needle.empty()) {
      const auto at = unicode::to_lower(unicode::decode_lenient(text)).find(needle.lowered());
      if (at != std::u32string::npos) expected = at;
    }
    ASSERT_EQ(needle.find_in(text), expected) << "round " << round;
  }
}

TEST(SearchNeedle, CodePointLoweringAgreesWithUnicodeToLower) {
  std::u32string all;
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (c < 0xD800 || c > 0xDFFF) all.push_back(c);
  }
  const std::u32string lowered = unicode::to_lower(all);
  ASSERT_EQ(lowered.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(search_detail::lower(all[i]), lowered[i]) << std::hex << static_cast<unsigned>(all[i]);
    // The scan's table of forms stops after the first two planes.
    if (all[i] >= 0x20000) {
      ASSERT_EQ(lowered[i], all[i]) << std::hex << static_cast<unsigned>(all[i]);
    }
  }
}

}  // namespace
}  // namespace elvarin::core
