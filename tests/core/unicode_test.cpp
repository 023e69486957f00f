// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/unicode.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace elvarin::core::unicode {
namespace {

// Pins down the UTF-8 and character-property functions: decoding and encoding, white space,
// letters and numbers, normalisation and lower-casing. Strict decoding throws on malformed bytes,
// while the lenient form puts U+FFFD in their place. The final-sigma cases rest on the cased and
// case-ignorable properties, which the last test checks directly.
TEST(UnicodeTest, StrictDecodeRefusesMalformedAndLenientReplaces) {
  EXPECT_EQ(decode("a\xC3\xA9\xF0\x9F\x98\x80"), (std::u32string{U'a', 0xE9, 0x1F600}));
  // In turn: an overlong form of "/", the surrogate U+D800, U+110000 just past the last code
  // point, a three-byte sequence cut after two bytes, and a byte that UTF-8 never uses.
  for (std::string_view bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xFF"}) {
    EXPECT_THROW((void)decode(bad), UnicodeDecodeError) << bad;
    EXPECT_FALSE(is_valid_utf8(bad));
  }
  EXPECT_EQ(decode_lenient("a\xFFz"), (std::u32string{U'a', 0xFFFD, U'z'}));
  // The text has 7 bytes (1 + 2 + 4) but 3 code points, and code points are what is counted.
  EXPECT_EQ(length("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
}

TEST(UnicodeTest, EncodeRoundTripsEveryPlane) {
  // The values sit where the encoded length changes: 0x7FF is the last two-byte code point, 0x800
  // the first of three bytes, 0x10000 the first of four and 0x10FFFF the last of all.
  const std::u32string text{U'x', 0x7FF, 0x800, 0xFFFD, 0x10000, 0x10FFFF};
  EXPECT_EQ(decode(encode(text)), text);
}

TEST(UnicodeTest, SpaceFollowsTheTextRulesSet) {
  for (char32_t c : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x1Cu, 0x1Fu, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2000u, 0x200Au,
                     0x2028u, 0x2029u, 0x202Fu, 0x205Fu, 0x3000u}) {
    EXPECT_TRUE(is_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  // U+200B and U+FEFF are invisible but do not count as white space, so trimming by this set would
  // keep them.
  for (char32_t c : {0x00u, 0x08u, 0x200Bu, 0xFEFFu, 0x41u, 0x2Du}) {
    EXPECT_FALSE(is_space(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(UnicodeTest, LettersAndNumericTypes) {
  EXPECT_TRUE(is_letter(U'a'));
  EXPECT_TRUE(is_letter(0x4E2D));  // CJK ideograph
  EXPECT_TRUE(is_letter(0x02B0));  // modifier letter
  EXPECT_FALSE(is_letter(U'1'));
  EXPECT_TRUE(is_numeric(U'7'));
  EXPECT_TRUE(is_numeric(0x00B2));  // superscript two
  EXPECT_TRUE(is_numeric(0x00BD));  // vulgar fraction one half
  EXPECT_TRUE(is_numeric(0x2162));  // Roman numeral three
  EXPECT_TRUE(is_numeric(0x4E09));  // CJK numeral three
  EXPECT_FALSE(is_numeric(U'!'));
  EXPECT_FALSE(is_numeric(U'a'));
}

TEST(UnicodeTest, TrimCaseAndNormalisation) {
  EXPECT_EQ(trim(std::string_view("\xE3\x80\x80 word\t\n")), "word");
  EXPECT_EQ(encode(to_lower(decode("\xC3\x89T\xC3\x89"))), "\xC3\xA9t\xC3\xA9");
  // The literal is split because a hex escape takes in every hex digit after it: written in one
  // piece, the "e" would become part of the escape.
  EXPECT_EQ(encode(casefold(decode("Stra\xC3\x9F"
                                   "e"))),
            "strasse");
  EXPECT_EQ(nfc("e\xCC\x81"), "\xC3\xA9");
  // The compatibility form takes the single ligature U+FB01 apart into two letters; canonical
  // composition, as in the line above, only joins "e" and U+0301 into U+00E9.
  EXPECT_EQ(nfkc("\xEF\xAC\x81"), "fi");
  EXPECT_THROW((void)nfc("\xFF"), UnicodeDecodeError);
}

// Expected values are Python 3.11's str.lower of the same texts.
TEST(UnicodeTest, FullLowercaseSpecialMappingsAndFinalSigma) {
  const struct {
    std::u32string text;
    std::u32string lowered;
  } cases[] = {
      {U"ΟΔΟΣ", U"οδος"},
      {U"ΣΟΦΙΑ", U"σοφια"},
      {U"Σ", U"σ"},
      {U"ΌΣΟΣ ΣΟ", U"όσος σο"},
      {U"AΣ.", U"aς."},    // "." is case-ignorable: still the word's end
      {U"AΣ'B", U"aσ'b"},  // ... and skipped on the way to the next letter
      {U"A'Σ", U"a'ς"},
      {U"A\u00ADΣ", U"a\u00ADς"},  // soft hyphen (Cf)
      {U"AΣ\u0301", U"aς\u0301"},  // combining mark (Mn)
      {U"AΣ\u0301B", U"aσ\u0301b"},
      {U"\u00AAΣ", U"\u00AAς"},  // cased outside Lu, Ll and Lt
      {U"\u2160Σ", U"\u2170ς"},
      {U"\u02B0Σ", U"\u02B0σ"},  // cased but case-ignorable: skipped, nothing before
      {U"1Σ", U"1σ"},
      {U"İstanbul", U"i\u0307stanbul"},
      {U"ÉTÉ", U"été"},
  };
  // Both sides are encoded to UTF-8 so that a failure prints as text and not as a list of code
  // points.
  for (const auto& c : cases) EXPECT_EQ(encode(to_lower_full(c.text)), encode(c.lowered)) << encode(c.text);
}

TEST(UnicodeTest, CasedAndCaseIgnorableProperties) {
  // Some samples are the last of their range: U+24E9 is a circled letter while U+24EA, refused
  // below, is a circled digit. U+02B0 is both cased and case-ignorable; U+00B7 is only
  // case-ignorable.
  for (char32_t c : {U'A', U'z', U'\u01C5', U'\u00AA', U'\u02B0', U'\u2160', U'\u24E9', U'\U0001F189'}) {
    EXPECT_TRUE(is_cased(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'1', U' ', U'\u05D0', U'\u00B7', U'\u24EA', U'\U0001F18A'}) {
    EXPECT_FALSE(is_cased(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'\'', U'.', U':', U'\u00B7', U'\u2019', U'\u0301', U'\u00AD', U'\u02B0', U'\u005E', U'\uFF1A'}) {
    EXPECT_TRUE(is_case_ignorable(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U',', U'-', U'"', U' ', U'\u2010'}) {
    EXPECT_FALSE(is_case_ignorable(c)) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace elvarin::core::unicode
