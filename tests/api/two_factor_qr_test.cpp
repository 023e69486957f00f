// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "api/two_factor/qr_code.h"
#include "core/error.h"

namespace elvarin::api {
namespace {

// The 15-bit format words of level M for masks 0..7 (ISO/IEC 18004 table C.1).
constexpr std::array<std::uint16_t, 8> kLevelMFormatWords = {0x5412, 0x5125, 0x5E7C, 0x5B4B,
                                                             0x45F9, 0x40CE, 0x4F97, 0x4AA0};

// Byte-mode capacity at level M of versions 1 to 10 (ISO/IEC 18004 table 7).
constexpr std::array<std::size_t, 10> kByteCapacityM = {14, 26, 42, 62, 84, 106, 122, 152, 180, 213};

// Gives the smallest version whose capacity holds the length: 14 bytes fit version 1, while 15
// pass the first entry and stop at 26, which is version 2. A length above 213 gives 0, which is no
// real version, so the size check that uses it then fails.
int version_for_bytes(std::size_t length) {
  for (std::size_t v = 0; v < kByteCapacityM.size(); ++v) {
    if (length <= kByteCapacityM[v]) return static_cast<int>(v) + 1;
  }
  return 0;
}

// A finder is a dark 7 by 7 border around a dark 3 by 3 centre, with a light ring between them.
// The light modules are checked as well, since the expected value is false there.
void expect_finder(const QrCode& code, int top, int left) {
  for (int r = 0; r < 7; ++r) {
    for (int c = 0; c < 7; ++c) {
      const bool ring = r == 0 || r == 6 || c == 0 || c == 6;
      const bool core = r >= 2 && r <= 4 && c >= 2 && c <= 4;
      EXPECT_EQ(code.dark(top + r, left + c), ring || core) << "finder at " << top << "," << left;
    }
  }
}

// The first copy of the format word: column 8 down from the top, then row 8
// leftwards from the timing column; the second: row 8 from the right, then
// column 8 from the bottom.
std::pair<std::uint16_t, std::uint16_t> format_words(const QrCode& code) {
  const int n = code.size();
  std::uint16_t first = 0;
  std::uint16_t second = 0;
  // Bit i of the word is read at step i, lowest bit first, from both copies at once.
  for (int i = 0; i < 15; ++i) {
    bool a = false;
    if (i < 6) {
      a = code.dark(i, 8);
    } else if (i < 8) {
      // The extra one steps over row 6, which belongs to the timing pattern; bits 6 and 7 sit in
      // rows 7 and 8.
      a = code.dark(i + 1, 8);
    } else if (i == 8) {
      // Bit 8 lies to the left of the corner module, and the next bit jumps over timing column 6
      // to column 5.
      a = code.dark(8, 7);
    } else {
      a = code.dark(8, 14 - i);
    }
    // With a side of 21, bits 0 to 7 come from columns 20 down to 13 of row 8, and bits 8 to 14
    // from rows 14 to 20 of column 8.
    const bool b = i < 8 ? code.dark(8, n - 1 - i) : code.dark(n - 15 + i, 8);
    first |= static_cast<std::uint16_t>(a) << i;
    second |= static_cast<std::uint16_t>(b) << i;
  }
  return {first, second};
}

// Checks the fixed patterns and the format word, not the data modules, so it holds for any text
// and any mask.
void expect_well_formed(const QrCode& code, int version) {
  const int n = code.size();
  // Version 1 has side 21 and version 2 has side 25. A wrong side ends the check here, because the
  // positions below are derived from it.
  ASSERT_EQ(n, 17 + 4 * version);
  expect_finder(code, 0, 0);
  expect_finder(code, 0, n - 7);
  expect_finder(code, n - 7, 0);
  // The timing lines are checked between the finders and their light separators; at side 21 that
  // is positions 8 to 12, dark on even numbers.
  for (int i = 8; i < n - 8; ++i) {
    EXPECT_EQ(code.dark(6, i), i % 2 == 0) << "timing row " << i;
    EXPECT_EQ(code.dark(i, 6), i % 2 == 0) << "timing column " << i;
  }
  EXPECT_TRUE(code.dark(n - 8, 8)) << "the always-dark module";
  const auto [first, second] = format_words(code);
  // Two equal copies show they were placed alike; the table lookup then shows the word is a level
  // M one, whichever mask was chosen.
  EXPECT_EQ(first, second);
  EXPECT_NE(std::find(kLevelMFormatWords.begin(), kLevelMFormatWords.end(), first), kLevelMFormatWords.end())
      << "format word " << std::hex << first << " is not level M";
}

TEST(QrCodeTest, EncodesAtLevelMInTheSmallestVersion) {
  // Lower-case text stays in byte mode, so the byte capacity decides the version.
  for (const std::string& text : {std::string("hello world"), std::string(14, 'a'), std::string(15, 'a'),
                                  std::string(62, 'q'), std::string(63, 'q'), std::string(150, 'z')}) {
    SCOPED_TRACE(text.size());
    const QrCode code = QrCode::encode(text);
    // The lengths sit on both sides of a limit: 14 gives version 1 and 15 gives 2, 62 gives
    // version 4 and 63 gives 5.
    expect_well_formed(code, version_for_bytes(text.size()));
  }
}

TEST(QrCodeTest, EncodesASetupAddress) {
  const std::string uri =
      "otpauth://totp/Elvarin:ada%40example.com?secret=JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI&issuer=Elvarin";
  const QrCode code = QrCode::encode(uri);
  // Mixed-mode segments may only make it smaller than pure byte mode.
  const int version = (code.size() - 17) / 4;
  // Integer division above would hide a side that belongs to no version, so the remainder is
  // checked too.
  EXPECT_EQ((code.size() - 17) % 4, 0);
  EXPECT_LE(version, version_for_bytes(uri.size()));
  expect_well_formed(code, version);

  const QrCode copy = code.clone();
  ASSERT_EQ(copy.size(), code.size());
  for (int r = 0; r < code.size(); ++r) {
    for (int c = 0; c < code.size(); ++c) ASSERT_EQ(copy.dark(r, c), code.dark(r, c));
  }
}

TEST(QrCodeTest, RefusesWhatCannotBeEncoded) {
  // The first text is longer than the largest symbol holds at level M. The second needs its
  // explicit length of 18, since building it from the literal alone would stop at the embedded
  // zero byte.
  for (const std::string& text : {std::string(2400, 'x'), std::string("otpauth://totp/a\0b", 18)}) {
    try {
      QrCode::encode(text);
      ADD_FAILURE() << "encoded " << text.size() << " bytes";
    } catch (const core::ValueError& error) {
      EXPECT_STREQ(error.what(), "Text does not fit in a QR code.");
      EXPECT_EQ(error.type_token(), "ValueError");
    }
  }
}

TEST(QrCodeTest, ModuleAccessIsBounded) {
  const QrCode code = QrCode::encode("x");
  // One character gives version 1 with side 21, so valid indexes run from 0 to 20 and these pairs
  // lie just outside.
  for (const auto& [r, c] : std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}, {21, 0}, {0, 21}}) {
    EXPECT_THROW(static_cast<void>(code.dark(r, c)), core::IndexError);
  }
}

// Paints the SVG's path back into a matrix; every byte of it must be a run.
std::vector<std::vector<bool>> paint(const std::string& svg, int side) {
  std::vector<std::vector<bool>> grid(side, std::vector<bool>(side, false));
  const std::string marker = R"(fill="#000000" d=")";
  const auto begin = svg.find(marker);
  EXPECT_NE(begin, std::string::npos);
  const std::size_t from = begin + marker.size();
  const std::string path = svg.substr(from, svg.find('"', from) - from);
  std::size_t at = 0;
  while (at < path.size()) {
    int x = 0, y = 0, width = 0, back = 0, used = 0;
    // The %n count is not part of the result of 4, and it stays 0 when the closing z is missing,
    // so both are tested. For "M4 4h7v1h-7z" used is 12, and columns 4 to 10 of row 4 are painted.
    if (std::sscanf(path.c_str() + at, "M%d %dh%dv1h-%dz%n", &x, &y, &width, &back, &used) != 4 || used == 0) {
      ADD_FAILURE() << "stray path text at " << at;
      break;
    }
    EXPECT_EQ(width, back);
    // Bounds-checked access makes a run that leaves the image throw instead of writing outside the
    // grid.
    for (int i = 0; i < width; ++i) grid.at(y).at(x + i) = true;
    at += static_cast<std::size_t>(used);
  }
  return grid;
}

TEST(QrCodeTest, SvgPaintsExactlyTheDarkModules) {
  const QrCode code = QrCode::encode("otpauth://totp/Elvarin:a?secret=JBFHX9CSUMMI2IFV");
  for (const int quiet : {0, 4}) {
    SCOPED_TRACE(quiet);
    const auto image = qr_svg(code, quiet);
    const std::string svg(image.text());
    const int side = code.size() + 2 * quiet;
    const std::string box = "viewBox=\"0 0 " + std::to_string(side) + " " + std::to_string(side) + "\"";
    EXPECT_EQ(svg.rfind(R"(<svg xmlns="http://www.w3.org/2000/svg" )", 0), 0U);
    EXPECT_NE(svg.find(box), std::string::npos);
    EXPECT_TRUE(svg.ends_with("\"/></svg>"));
    const auto grid = paint(svg, side);
    for (int r = 0; r < side; ++r) {
      for (int c = 0; c < side; ++c) {
        // The test for the quiet zone comes first, so dark() is not called with an index it would
        // refuse.
        const bool inside = r >= quiet && c >= quiet && r < quiet + code.size() && c < quiet + code.size();
        ASSERT_EQ(grid[r][c], inside && code.dark(r - quiet, c - quiet)) << r << "," << c;
      }
    }
  }
}

TEST(QrCodeTest, SvgRefusesAnOddQuietZone) {
  const QrCode code = QrCode::encode("x");
  for (const int quiet : {-1, 17}) {
    try {
      qr_svg(code, quiet);
      ADD_FAILURE() << quiet;
    } catch (const core::ValueError& error) {
      EXPECT_STREQ(error.what(), "Quiet zone must be from 0 to 16 modules.");
    }
  }
}

}  // namespace
}  // namespace elvarin::api
