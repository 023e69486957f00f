// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/search/snippet.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/unicode.h"

namespace elvarin::core {
namespace {

const std::string kEllipsis = "\u2026";

// A text whose characters differ by position and mix one-, two- and
// three-byte encodings, so a window cut at the wrong place shows.
std::u32string varied_text(std::size_t length) {
  std::u32string out;
  for (std::size_t i = 0; i < length; ++i) {
    switch (i % 3) {
      case 0:
        out.push_back(U'a' + static_cast<char32_t>(i % 26));
        break;
      case 1:
        out.push_back(U'\u00e0' + static_cast<char32_t>(i % 20));
        break;
      default:
        out.push_back(U'\u4e00' + static_cast<char32_t>(i % 50));
        break;
    }
  }
  return out;
}

struct SnippetCase {
  const char* name;
  std::size_t length;  // of the text, in code points
  std::size_t index;
  std::size_t match_len;
  std::size_t start;  // expected window, in code points
  std::size_t end;
};

void PrintTo(const SnippetCase& c, std::ostream* out) { *out << c.name; }

class SearchSnippet : public ::testing::TestWithParam<SnippetCase> {};

TEST_P(SearchSnippet, CutsWindowInCodePoints) {
  const SnippetCase& c = GetParam();
  const std::u32string text = varied_text(c.length);
  std::string expected;
  if (c.start > 0) expected += kEllipsis;
  expected += unicode::encode(text.substr(c.start, c.end - c.start));
  if (c.end < c.length) expected += kEllipsis;
  EXPECT_EQ(search_snippet(unicode::encode(text), c.index, c.match_len), expected);
}

INSTANTIATE_TEST_SUITE_P(Windows, SearchSnippet,
                         ::testing::Values(SnippetCase{"empty_text", 0, 0, 1, 0, 0},
                                           SnippetCase{"short_text_whole", 20, 15, 3, 0, 20},
                                           SnippetCase{"exactly_width_whole", 160, 150, 5, 0, 160},
                                           SnippetCase{"one_over_width_match_at_start", 161, 0, 1, 0, 160},
                                           SnippetCase{"one_over_width_match_at_end", 161, 160, 1, 1, 161},
                                           SnippetCase{"near_start", 500, 10, 4, 0, 160},
                                           SnippetCase{"window_just_touches_start", 500, 78, 4, 0, 160},
                                           SnippetCase{"window_just_leaves_start", 500, 79, 4, 1, 161},
                                           SnippetCase{"middle", 500, 250, 4, 172, 332},
                                           SnippetCase{"odd_match_length_centre", 500, 250, 5, 172, 332},
                                           SnippetCase{"near_end_slides_back", 500, 495, 3, 340, 500},
                                           SnippetCase{"last_character", 500, 499, 1, 340, 500},
                                           SnippetCase{"long_match_centre", 1000, 400, 100, 370, 530}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SearchSnippet, InvalidBytesCountAsOneCharacterEach) {
  std::string text(100, 'a');
  text += std::string(100, '\xff');
  text += "target";
  // 206 characters; a match at 200 ends the window at the text's end.
  const std::string snippet = search_snippet(text, 200, 6);
  EXPECT_EQ(snippet, kEllipsis + std::string(54, 'a') + std::string(100, '\xff') + "target");
}

}  // namespace
}  // namespace elvarin::core
