// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/theme.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>

#include "core/config/app_config.h"
#include "core/error.h"

namespace elvarin::ui {
namespace {

TEST(PaletteTest, BothSchemesHoldEveryTokenAsUpperCaseHex) {
  const std::regex hex("#[0-9A-F]{6}");
  for (std::string_view scheme : {"light", "dark"}) {
    const Palette& colours = palette(scheme);
    EXPECT_EQ(colours.scheme, scheme);
    for (std::size_t i = 0; i < kTokenCount; ++i) {
      const auto token = static_cast<Token>(i);
      EXPECT_TRUE(std::regex_match(std::string(colours[token]), hex)) << scheme << " " << token_name(token);
      EXPECT_EQ(token_from_name(token_name(token)), token);
    }
  }
  EXPECT_FALSE(token_from_name("danger"));
}

// The design language's colour table, token by token.
TEST(PaletteTest, EveryColourOfBothSchemesMatchesTheDesignTable) {
  struct Row {
    const char* token;
    const char* light;
    const char* dark;
  };
  const Row rows[] = {
      {"bg", "#F2F4F7", "#0E141B"},           {"sidebarBg", "#EAEEF3", "#0B1016"},
      {"surface", "#FFFFFF", "#181F27"},      {"surfaceAlt", "#EDF0F4", "#1E2630"},
      {"surfaceHover", "#F4F6F9", "#202932"}, {"surfaceSelected", "#E4ECFB", "#1F2D45"},
      {"border", "#D5DCE5", "#2C3640"},       {"divider", "#E6EAF0", "#232D37"},
      {"textPrimary", "#1A1A1A", "#E8EAED"},  {"textSecondary", "#5A6673", "#97A1AD"},
      {"textTertiary", "#707A87", "#6F7B88"}, {"accent", "#2563EB", "#5B8DEF"},
      {"accentHover", "#1D4ED8", "#7BA5F2"},  {"accentPressed", "#1E40AF", "#4A7BE0"},
      {"accentSoft", "#DBE7FF", "#1A2842"},   {"onAccent", "#FFFFFF", "#0E141B"},
      {"recording", "#DC2626", "#EF4444"},    {"recordingSoft", "#FDE2E2", "#3A1A1A"},
      {"success", "#16A34A", "#4ADE80"},      {"successSoft", "#DCF5E4", "#14301F"},
      {"successText", "#166534", "#86EFAC"},  {"warning", "#D97706", "#FBBF24"},
      {"warningSoft", "#FCEBD3", "#3A2A0D"},  {"warningText", "#92400E", "#FCD34D"},
  };
  ASSERT_EQ(std::size(rows), kTokenCount);
  std::set<Token> seen;
  for (const Row& row : rows) {
    const std::optional<Token> token = token_from_name(row.token);
    ASSERT_TRUE(token.has_value()) << row.token;
    EXPECT_TRUE(seen.insert(*token).second) << row.token;
    EXPECT_EQ(palette("light")[*token], row.light) << row.token;
    EXPECT_EQ(palette("dark")[*token], row.dark) << row.token;
  }
}

TEST(PaletteTest, AnUnknownSchemeIsLight) {
  for (std::string_view scheme : {"", "blue", "Dark", "system"}) {
    EXPECT_EQ(&palette(scheme), &palette("light")) << scheme;
    EXPECT_EQ(speaker_color("You", scheme), "#3B6FB0") << scheme;
  }
}

// Versions computed independently: Python's json.dumps(palette, sort_keys=True), SHA-256, 12 digits.
TEST(PaletteTest, VersionIsTheDigestOfTheSortedJsonText) {
  EXPECT_EQ(palette_json(palette("light")).substr(0, 41), R"({"accent": "#2563EB", "accentHover": "#1D)");
  EXPECT_EQ(palette_version(palette("light")), "6b96b275a5e8");
  EXPECT_EQ(palette_version(palette("dark")), "c812ff18c370");
}

struct HueCase {
  const char* label;
  std::size_t index;
};

void PrintTo(const HueCase& c, std::ostream* out) { *out << '"' << c.label << "\" -> " << c.index; }

class SpeakerHueTest : public ::testing::TestWithParam<HueCase> {};

TEST_P(SpeakerHueTest, IndexIsCrc32OfTheFoldedLabelModuloSix) {
  EXPECT_EQ(speaker_hue_index(GetParam().label), GetParam().index);
}

INSTANTIATE_TEST_SUITE_P(Labels, SpeakerHueTest,
                         ::testing::Values(HueCase{"You", 0}, HueCase{"YOU", 0}, HueCase{"  you \t", 0},
                                           HueCase{"Speaker 1", 4}, HueCase{"Remote 1", 2}, HueCase{"", 0},
                                           HueCase{"Stra\xC3\x9F"
                                                   "e",
                                                   3},
                                           HueCase{"STRASSE", 3}),
                         [](const ::testing::TestParamInfo<HueCase>& info) {
                           std::string name;
                           for (char c : std::string(info.param.label)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return "case" + std::to_string(info.index) + "_" + (name.empty() ? "blank" : name);
                         });

TEST(SpeakerHueTest, ColourFollowsTheScheme) {
  EXPECT_EQ(speaker_color("You"), "#3B6FB0");
  EXPECT_EQ(speaker_color("You", "dark"), "#6E9BD0");
  EXPECT_EQ(speaker_color("Speaker 1", "dark"), "#7FA3C8");
}

TEST(ContrastRatioTest, FollowsWcag) {
  EXPECT_DOUBLE_EQ(contrast_ratio("#FFFFFF", "#000000"), 21.0);
  EXPECT_DOUBLE_EQ(contrast_ratio("000000", "FFFFFF"), 21.0);
  EXPECT_DOUBLE_EQ(contrast_ratio("#2563EB", "#2563eb"), 1.0);
  EXPECT_DOUBLE_EQ(contrast_ratio("#1A1A1A", "#FFFFFF"), contrast_ratio("#FFFFFF", "#1A1A1A"));
  // Both palettes keep body text readable on their surfaces (WCAG AA).
  for (std::string_view scheme : {"light", "dark"}) {
    EXPECT_GE(contrast_ratio(palette(scheme)[Token::textPrimary], palette(scheme)[Token::surface]), 4.5) << scheme;
  }
  for (std::string_view bad : {"#FFF", "#GGGGGG", "", "#FFFFFFF"}) {
    EXPECT_THROW(contrast_ratio(bad, "#000000"), core::ValueError) << bad;
  }
}

TEST(FontStackTest, OnlyWindowsDeclaresFamilies) {
  EXPECT_EQ(font_stack("win32"), R"("Segoe UI Variable Text", "Segoe UI")");
  EXPECT_EQ(font_stack("linux"), "");
  EXPECT_EQ(mono_stack("win32"), R"("Cascadia Mono", "Consolas")");
  EXPECT_EQ(mono_stack("darwin"), R"("SF Mono", "Menlo")");
}

std::string detected_dark() { return "dark"; }

TEST(ResolveSchemeTest, ConfiguredSchemeWinsAndEverythingElseAsksTheDesktop) {
  const std::pair<const char*, const char*> cases[] = {{"light", "light"}, {"dark", "dark"},  {"system", "dark"},
                                                       {"", "dark"},       {"sepia", "dark"}, {"LIGHT", "dark"}};
  for (const auto& [theme, expected] : cases) {
    core::AppConfig config;
    config.theme = theme;
    EXPECT_EQ(resolve_scheme(config, detected_dark), expected) << theme;
  }
}

}  // namespace
}  // namespace elvarin::ui
