// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_token_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "ask/ask_tokens.h"
#include "core/unicode.h"

namespace elvarin::ask {
namespace {

// The stream's tokens; each head must be that of its token whichever way
// the text was folded, or a query term would go unseen.
std::vector<std::string> streamed(const std::vector<std::string>& texts) {
  TokenStream stream;
  for (const std::string& text : texts) stream.append(text);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    out.emplace_back(stream[i]);
    EXPECT_EQ(stream.head(i), token_head(stream[i])) << out.back();
  }
  return out;
}

std::vector<std::string> expected(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& text : texts) {
    for (std::string& token : tokens(text)) out.push_back(std::move(token));
  }
  return out;
}

std::string utf8_of(char32_t c) {
  std::string out;
  core::unicode::append_utf8(out, c);
  return out;
}

// Each code point the table knows, and its neighbours, between letters,
// so a fold that differs alone or inside a word shows.
TEST(AskTokenStreamTest, FoldsEveryLatinOneAndPunctuationCodePointLikeFold) {
  std::vector<char32_t> points;
  for (char32_t c = 0; c < 0x300; ++c) points.push_back(c);
  for (const char32_t c : {0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2012, 0x201A, 0x1E9E}) {
    points.push_back(c);
  }
  for (const char32_t c : points) {
    // The long text puts the code point inside and at the edges of
    // eight-byte stretches of ASCII.
    const std::vector<std::string> texts = {utf8_of(c), "A" + utf8_of(c) + "b", "x " + utf8_of(c) + utf8_of(c) + "Z",
                                            "AbCdEfGh" + utf8_of(c) + "IjKlMn 9" + utf8_of(c) + "Q_z" + utf8_of(c)};
    EXPECT_EQ(streamed(texts), expected(texts)) << "U+" << std::hex << static_cast<unsigned>(c);
  }
}

// Random texts over an alphabet that mixes the table's characters with
// ones that need the full fold (combining marks, CJK, Greek, broken and
// overlong UTF-8), appended one after another into one stream.
TEST(AskTokenStreamTest, MatchesTokensOnRandomTexts) {
  const std::array<std::string, 24> alphabet = {"a",      "Q",      "7",      " ",      "\n",       "'",
                                                "-",      "\u00C9", "\u00DF", "\u00FF", "\u00D7",   "\u2019",
                                                "\u2014", "\u0301", "\u0307", "\u0130", "\u03A3",   "\u4F1A",
                                                "\u3042", "\uFF21", "\u00A0", "\xC3",   "\xC1\x81", "\xE2\x80"};
  std::mt19937 rng(4711);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 12);
  std::uniform_int_distribution<int> count(1, 4);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> texts(static_cast<std::size_t>(count(rng)));
    for (std::string& text : texts) {
      for (int k = length(rng); k > 0; --k) text += alphabet[pick(rng)];
    }
    ASSERT_EQ(streamed(texts), expected(texts)) << "round " << round;
  }
}

// Long ASCII texts over every byte below 0x80, read eight bytes at a time.
TEST(AskTokenStreamTest, MatchesTokensOnLongAsciiTexts) {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> byte(0, 0x7F);
  std::uniform_int_distribution<int> length(0, 64);
  std::uniform_int_distribution<int> separator_every(1, 9);
  for (int round = 0; round < 3000; ++round) {
    const int every = separator_every(rng);
    std::string text;
    for (int k = length(rng); k > 0; --k) {
      // Mostly letters, so tokens cross the eight-byte edges.
      const int c = byte(rng);
      text += static_cast<char>(k % every == 0 ? c : 'A' + c % 58);
    }
    ASSERT_EQ(streamed({text, text}), expected({text, text})) << "round " << round;
  }
}

TEST(AskTokenStreamTest, HashesEqualSequencesAlikeWhateverTheirSpelling) {
  const auto hash_of = [](std::string_view text) {
    TokenStream stream;
    stream.append(text);
    return stream.sequence_hash();
  };
  // The second of each pair takes the full fold.
  EXPECT_EQ(hash_of("Caf\u00E9 ok"), hash_of("Cafe\u0301 OK"));
  EXPECT_EQ(hash_of("Stra\u00DFe plan"), hash_of("STRASSE\u00A0plan"));
  EXPECT_EQ(hash_of("budget"), hash_of("\uFF22\uFF35\uFF24\uFF27\uFF25\uFF34"));
  // Boundaries count, not only the bytes.
  EXPECT_NE(hash_of("ab c"), hash_of("a bc"));
  EXPECT_NE(hash_of("abcdefgh ij"), hash_of("abcdefghi j"));
  EXPECT_NE(hash_of(""), hash_of("x"));
}

TEST(AskTokenStreamTest, ClearEmptiesTheStream) {
  TokenStream stream;
  stream.append("budget plan");
  ASSERT_EQ(stream.size(), 2u);
  stream.clear();
  EXPECT_EQ(stream.size(), 0u);
  stream.append("Caf\u00E9");
  ASSERT_EQ(stream.size(), 1u);
  EXPECT_EQ(stream[0], "caf\u00E9");
}

}  // namespace
}  // namespace elvarin::ask
