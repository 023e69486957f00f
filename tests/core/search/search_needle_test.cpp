// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/search/search_needle.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/search/code_points.h"
#include "core/unicode.h"

namespace elvarin::core {

// Found by argument-dependent lookup, so it lives beside TextMatch's namespace.
void PrintTo(const TextMatch& m, std::ostream* out) { *out << "{" << m.index << ", " << m.length << "}"; }

namespace {

// Where the needle starts in the text, in code points.
std::optional<std::size_t> index_of(const SearchNeedle& needle, std::string_view text) {
  const auto match = needle.find_in(text);
  if (!match) return std::nullopt;
  return match->index;
}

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
  EXPECT_EQ(index_of(SearchNeedle(c.query), c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchNeedleFind,
    ::testing::Values(
        FindCase{"lower_query", "Hello World", "world", 6}, FindCase{"upper_query", "hello world", "WORLD", 6},
        FindCase{"trimmed_query", "hello world", " \t world\n", 6},
        FindCase{"ideographic_space_trimmed", "hello world", "\u3000world\u00a0", 6},
        FindCase{"inner_space_kept", "hello world", "o w", 4}, FindCase{"first_of_several", "abcabcabc", "cab", 2},
        FindCase{"at_start", "Planning", "plan", 0}, FindCase{"at_end", "Quarterly planning", "NING", 14},
        FindCase{"runs_past_end", "abc", "bcd", std::nullopt}, FindCase{"longer_than_text", "ab", "abc", std::nullopt},
        FindCase{"empty_text", "", "a", std::nullopt}, FindCase{"absent", "budget review", "roadmap", std::nullopt},
        FindCase{"accented_upper_text", "Réunion ÉTÉ", "été", 8},
        FindCase{"accented_upper_query", "réunion été", "ÉTÉ", 8}, FindCase{"cyrillic", "Привет Мир", "мир", 7},
        FindCase{"greek", "Η ΣΟΦΙΑ", "σοφια", 2}, FindCase{"after_emoji", "😀😀 Party", "party", 3},
        FindCase{"kelvin_sign_folds_to_k", "5 \u212Aelvin", "kelvin", 2},
        // Full folding: capital I with dot above is "i" and U+0307.
        FindCase{"dotted_capital_i_by_its_full_folding", "İstanbul", "i\u0307stanbul", 0},
        FindCase{"dotted_capital_i_by_itself", "TO İSTANBUL", "İstanbul", 3},
        FindCase{"dotted_capital_i_spelt_decomposed", "to i\u0307stanbul", "İSTANBUL", 3},
        FindCase{"dotted_capital_i_is_not_a_plain_i", "İstanbul", "istanbul", std::nullopt},
        FindCase{"match_begins_on_the_added_dot", "xİy", "\u0307Y", 1},
        // Every sigma folds to U+03C3, wherever it stands in a word.
        FindCase{"final_sigma_in_text", "ΟΔΟΣ", "οδος", 0},
        FindCase{"final_sigma_in_query", "ο δρόμος της ΟΔΟΣ", "ΟΔΟΣ", 13},
        FindCase{"final_sigma_before_punctuation", "ΟΔΟΣ, ΚΑΙ", "οδος,", 0},
        FindCase{"final_sigma_skips_case_ignorable_after", "ΟΔΟΣ'", "οδος'", 0},
        FindCase{"inner_sigma_stays_medial", "ΟΔΟΣΟ", "οδοσο", 0},
        FindCase{"final_sigma_finds_inner_sigma", "ΟΔΟΣΟ", "οδος", 0},
        // Folding, not lowercase: a query that ends on a capital sigma finds it inside a word.
        FindCase{"capital_query_inside_greek_word", "ΚΟΣΜΟΣ", "ΚΟΣ", 0},
        FindCase{"small_query_inside_greek_word", "ο ΚΟΣΜΟΣ", "κοσ", 2},
        FindCase{"final_form_finds_medial_capital", "ΚΟΣΜΟΣ", "ος", 1},
        FindCase{"lone_sigma_is_medial", "x Σ y", "σ", 2},
        FindCase{"sigma_after_an_ignorable_and_a_letter", "A\u0301Σ", "ς", 2},
        FindCase{"sigma_after_an_invalid_byte_is_medial", "\xffΣ", "σ", 1},
        FindCase{"sigma_after_a_multibyte_letter_is_final", "ΈΣ", "ς", 1},
        FindCase{"supplementary_plane_case", "x\U00010400y", "\U00010400Y", 1},
        FindCase{"near_misses_before_match", "kkKkKelvix kelvin", "KELVIN", 11},
        FindCase{"invalid_byte_counts_one",
                 "a\xff"
                 "b",
                 "b", 2},
        FindCase{"truncated_sequence_counts_per_byte",
                 "\xe2\x80"
                 "K",
                 "k", 2},
        FindCase{"replacement_matches_invalid_byte",
                 "a\xff"
                 "b",
                 "\ufffd"
                 "b",
                 1},
        FindCase{"replacement_matches_stray_continuation", "é\x80", "\ufffd", 1},
        FindCase{"replacement_not_inside_valid_text", "été", "\ufffd", std::nullopt},
        FindCase{"sharp_s_folds_to_double_s", "STRASSE", "straße", 0},
        FindCase{"double_s_finds_sharp_s", "die straße", "STRASSE", 4}, FindCase{"long_s_folds_to_s", "ſun", "SUN", 0},
        FindCase{"ligature_folds_to_letters", "oﬃce", "OFFICE", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchNeedle, BlankQueryIsEmptyAndMatchesNothing) {
  for (const char* query : {"", " ", "\t\n ", "\u3000\u2028"}) {
    const SearchNeedle needle(query);
    EXPECT_TRUE(needle.empty()) << query;
    EXPECT_EQ(needle.find_in("anything at all"), std::nullopt) << query;
  }
}

// A match is given as the characters of the text it touches, also where a
// character's folding is longer than the character.
TEST(SearchNeedle, MatchIsMappedBackToTheTextsCharacters) {
  const struct {
    const char* text;
    const char* query;
    TextMatch expected;
  } cases[] = {
      {"xx İstanbul", "İstanbul", {3, 8}},        // needle of nine code points, eight characters
      {"xx İstanbul", "i", {3, 1}},               // ends inside the capital's two code points
      {"xx İstanbul", "\u0307s", {3, 2}},         // begins inside them
      {"İİ", "\u0307i", {0, 2}},                  // spans from one into the next
      {"ab i\u0307stanbul", "İstanbul", {3, 9}},  // the decomposed spelling is nine characters
      {"\xff İx", "\ufffd İ", {0, 3}},            // the decoding path maps back the same way
      {"\xff İx", "\ufffd i", {0, 3}},
      {"straße", "SS", {4, 1}},     // both code points of one character
      {"ßa", "sa", {0, 2}},         // begins on the second code point of "ss"
      {"x\uFB03x", "fix", {1, 2}},  // the last two of a ligature's three
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SearchNeedle(c.query).find_in(c.text), c.expected) << c.text << " / " << c.query;
  }
}

TEST(SearchNeedle, NeedleIsTrimmedAndFolded) {
  const SearchNeedle needle("  ÀB c\t");
  EXPECT_EQ(needle.folded(), U"àb c");
  EXPECT_EQ(needle.length(), 4u);
  EXPECT_EQ(SearchNeedle("ΚΟΣ").folded(), U"κοσ");
  EXPECT_EQ(SearchNeedle("Straße").folded(), U"strasse");
}

TEST(SearchNeedle, FindsEveryOccurrenceWithoutOverlap) {
  const struct {
    const char* text;
    const char* query;
    std::vector<TextMatch> expected;
  } cases[] = {
      {"Budget, budget, BUDGET", "budget", {{0, 6}, {8, 6}, {16, 6}}},
      {"aaaa", "aa", {{0, 2}, {2, 2}}},
      {"ΚΟΣΜΟΣ κόσμος", "ος", {{1, 2}, {4, 2}, {11, 2}}},
      {"é ΚΟΣ κοσ", "ΚΟΣ", {{2, 3}, {6, 3}}},
      {"Straße strasse", "SS", {{4, 1}, {11, 2}}},
      {"nothing here", "budget", {}},
      {"anything", " ", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SearchNeedle(c.query).find_all_in(c.text), c.expected) << c.text << " / " << c.query;
  }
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
      EXPECT_EQ(index_of(SearchNeedle("xyz"), unicode::encode(text)), at) << unicode::encode(filler) << " at " << at;
    }
  }
}

TEST(SearchNeedle, FindsEveryFormThatFoldsToTheFirstCharacter) {
  // Theta has two capitals with different lead bytes (U+0398 and U+03F4).
  EXPECT_EQ(index_of(SearchNeedle("θ"), "x\u0398"), 1u);
  EXPECT_EQ(index_of(SearchNeedle("θ"), "xx\u03F4"), 2u);
  // All three sigmas fold alike, and capital I with dot above folds to two
  // code points, the second of which a needle may start with.
  EXPECT_EQ(index_of(SearchNeedle("ς"), "xxΑΣ"), 3u);
  EXPECT_EQ(index_of(SearchNeedle("σ"), "xxΣΑ"), 2u);
  EXPECT_EQ(index_of(SearchNeedle("Σ"), "xxας"), 3u);
  EXPECT_EQ(index_of(SearchNeedle("\u0307"), "xxİ"), 2u);
  // "s" has five sources, more than the block scan's four leads.
  for (const char* text : {"xxs", "xxS", "xx\u017F", "xxß", "xx\u1E9E"})
    EXPECT_EQ(index_of(SearchNeedle("s"), text), 2u);
}

// The whole decoded text folded as one, with the character each folded code
// point came from; the oracle of the on-the-fly scan.
std::optional<TextMatch> find_by_folding_whole_text(const SearchNeedle& needle, std::string_view text) {
  const std::u32string decoded = unicode::decode_lenient(text);
  const std::u32string folded = unicode::casefold(decoded);
  std::vector<std::size_t> origin;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    origin.insert(origin.end(), unicode::casefold(std::u32string_view(&decoded[i], 1)).size(), i);
  }
  if (needle.empty() || origin.size() != folded.size()) return std::nullopt;
  const auto at = folded.find(needle.folded());
  if (at == std::u32string::npos) return std::nullopt;
  return TextMatch{origin[at], origin[at + needle.length() - 1] - origin[at] + 1};
}

// The byte scan must agree with folding the whole decoded text, on texts
// dense with characters that have several forms or several bytes, and with
// capital sigmas in every kind of neighbourhood.
TEST(SearchNeedle, AgreesWithDecodingWholeText) {
  const std::vector<std::string> fragments = {
      "a",      "A",      "b",      "B",      "k",    "K",      "\u212A",     "i",      "I",      "\u0130",
      "\u00e9", "\u00c9", "\u20ac", "\xff",   "\xe2", " ",      "\U0001F600", "\u03A3", "\u03C3", "\u03C2",
      "\u0391", "'",      "\u0301", "\u0307", "\xcc", "\u1D2C", "\u00AA",     "\u00DF", "\u017F", "\u1E9E",
      "s",      "S",      "\u0390", "\uFB03", "f",    "\u03B9", "\u0308"};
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
    ASSERT_EQ(needle.find_in(text), find_by_folding_whole_text(needle, text)) << "round " << round;
  }
}

TEST(SearchNeedle, CodePointFoldingAgreesWithUnicodeCasefold) {
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const search_detail::FoldForm form = search_detail::fold(c);
    const std::u32string expected = unicode::casefold(std::u32string_view(&c, 1));
    ASSERT_EQ(std::u32string(form.code_points, form.size), expected) << std::hex << static_cast<unsigned>(c);
    // The scan's table of forms stops after the first two planes.
    if (c >= 0x20000) {
      ASSERT_EQ(expected, std::u32string(1, c)) << std::hex << static_cast<unsigned>(c);
    }
  }
}

}  // namespace
}  // namespace elvarin::core
