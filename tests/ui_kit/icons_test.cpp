// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/icons.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <fstream>
#include <ostream>
#include <regex>
#include <set>

#include "core/error.h"
#include "support/temp_dir.h"
#include "ui_test_app.h"

namespace elvarin::ui {
namespace {

std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(IconTableTest, EveryNameHasBothFormsInTheOnePathRule) {
  ASSERT_EQ(icon_names().size(), kIconCount);
  std::set<std::string_view> unique(icon_names().begin(), icon_names().end());
  EXPECT_EQ(unique.size(), kIconCount);
  const std::regex name_rule("[a-z0-9_]+");
  for (std::string_view name : icon_names()) {
    EXPECT_TRUE(std::regex_match(std::string(name), name_rule)) << name;
    for (bool filled : {false, true}) {
      const std::string text = svg(name, filled);
      EXPECT_EQ(text.rfind(R"(<svg width="20" height="20" viewBox="0 0 20 20" fill="none" )"
                           R"(xmlns="http://www.w3.org/2000/svg"><path d=")",
                           0),
                0u)
          << name;
      EXPECT_EQ(occurrences(text, "<path"), 1u) << name;
      EXPECT_EQ(occurrences(text, "fill=\"#212121\""), 1u) << name;
    }
    if (name != "record" && name != "stop") {
      EXPECT_NE(svg(name, false), svg(name, true)) << name;
    }
  }
  EXPECT_EQ(icon_names().front(), "mic");
  EXPECT_EQ(icon_names().back(), "bug");
}

TEST(IconTableTest, TheLicenceNoticeTravelsWithTheGlyphs) {
  svg("mic");
  QFile licence(QStringLiteral(":/elvarin/icons/LICENSE"));
  ASSERT_TRUE(licence.open(QIODevice::ReadOnly));
  EXPECT_TRUE(licence.readAll().contains("Microsoft Corporation"));
}

TEST(IconTableTest, RecordAndStopAreAlwaysFilled) {
  for (std::string_view name : {"record", "stop"}) EXPECT_EQ(svg(name, false), svg(name, true)) << name;
}

TEST(IconTableTest, AnUnknownNameIsRefused) {
  for (std::string_view name : {"", "Mic", "microphone", "mic_20_regular"}) {
    EXPECT_THROW(svg(name), core::KeyError) << name;
    EXPECT_FALSE(is_icon_name(name)) << name;
  }
}

TEST(TintTest, ColourIsWrittenAsGiven) {
  const std::string lower = tinted_svg("mic", "#abcdef");
  EXPECT_EQ(occurrences(lower, "fill=\"#abcdef\""), 1u);
  EXPECT_EQ(occurrences(lower, "#212121"), 0u);
  EXPECT_EQ(occurrences(tinted_svg("mic", "#ABCDEF", true), "fill=\"#ABCDEF\""), 1u);
}

TEST(TintTest, MalformedColoursAreRefused) {
  for (std::string_view colour : {"#abcde", "abcdef", "#abcdefa", "#abcdeg", "", "red"}) {
    try {
      tinted_svg("mic", colour);
      ADD_FAILURE() << colour;
    } catch (const core::ValueError& error) {
      EXPECT_STREQ(error.what(), "Icon colors must be six-digit RGB hex values");
    }
  }
}

TEST(RoleColourTest, RolesArePaletteTokens) {
  EXPECT_EQ(role_color("warning", &palette("dark")), "#FBBF24");
  EXPECT_EQ(role_color("onAccent", &palette("light")), "#FFFFFF");
  for (std::string_view role : {"danger", "bg", "surface", ""}) {
    try {
      role_color(role);
      ADD_FAILURE() << role;
    } catch (const core::ValueError& error) {
      EXPECT_EQ(error.message(), "Unknown icon role: " + std::string(role));
    }
  }
}

struct PixmapCase {
  int size;
  double ratio;
  int pixels;
};

void PrintTo(const PixmapCase& c, std::ostream* out) {
  *out << c.size << " px at " << c.ratio << " -> " << c.pixels << " pixels";
}

class PixmapSizeTest : public ::testing::TestWithParam<PixmapCase> {};

TEST_P(PixmapSizeTest, PixelEdgeIsSizeTimesRatioRoundedUp) {
  ui_app();
  const QPixmap image = pixmap("mic", "#212121", GetParam().size, false, GetParam().ratio);
  EXPECT_EQ(image.width(), GetParam().pixels);
  EXPECT_EQ(image.height(), GetParam().pixels);
  EXPECT_EQ(image.deviceIndependentSize(), QSizeF(GetParam().size, GetParam().size));
}

INSTANTIATE_TEST_SUITE_P(Ratios, PixmapSizeTest,
                         ::testing::Values(PixmapCase{20, 1.5, 30}, PixmapCase{20, 1.25, 25}, PixmapCase{16, 2.0, 32},
                                           PixmapCase{20, 1.0, 20}),
                         [](const ::testing::TestParamInfo<PixmapCase>& info) {
                           return "size" + std::to_string(info.param.size) + "_pixels" +
                                  std::to_string(info.param.pixels);
                         });

TEST(PixmapTest, BadSizesAndRatiosAreRefused) {
  ui_app();
  for (const auto& [size, ratio] : {std::pair{0, 1.0}, std::pair{-1, 1.0}, std::pair{20, 0.0}, std::pair{20, -2.0},
                                    std::pair{20, std::numeric_limits<double>::infinity()},
                                    std::pair{20, std::numeric_limits<double>::quiet_NaN()}}) {
    EXPECT_THROW(pixmap("mic", "#212121", size, false, ratio), core::ValueError) << size << " " << ratio;
  }
}

TEST(PixmapTest, GlyphIsPaintedInTheTint) {
  ui_app();
  const QImage image = pixmap("record", "#DC2626", 20).toImage();
  EXPECT_EQ(ink_colour(image), QColor("#DC2626"));
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
}

TEST(PixmapTest, CacheKeepsThe256MostRecent) {
  ui_app();
  const QPixmap first = pixmap("star", "#123456", 20);
  EXPECT_EQ(pixmap("star", "#123456", 20).cacheKey(), first.cacheKey());
  for (int i = 0; i < 256; ++i) pixmap("star", "#123456", 100 + i);
  EXPECT_NE(pixmap("star", "#123456", 20).cacheKey(), first.cacheKey());
}

TEST(IconTest, HoldsThreeRatios) {
  ui_app();
  const QIcon result = icon("mic", "#212121", 20);
  std::set<int> widths;
  for (const QSize& size : result.availableSizes()) widths.insert(size.width());
  EXPECT_EQ(widths, (std::set<int>{20, 30, 40}));
  EXPECT_EQ(icon("mic", "#212121", 20).cacheKey(), result.cacheKey());
}

class QssIconFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_app();
    previous_ =
        std::getenv("XDG_CACHE_HOME") ? std::optional<std::string>(std::getenv("XDG_CACHE_HOME")) : std::nullopt;
    ::setenv("XDG_CACHE_HOME", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (previous_) {
      ::setenv("XDG_CACHE_HOME", previous_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
  }

  static mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
  }

  test_support::TempDir dir_;
  std::optional<std::string> previous_;
};

TEST_F(QssIconFilesTest, WritesEightPrivateFilesPerScheme) {
  const IconFiles files = qss_icon_urls("dark");
  const std::filesystem::path folder = dir_.path() / "Elvarin" / "elvarin-icons" / "dark" / "c812ff18c370";
  ASSERT_EQ(files.size(), 4u);
  for (const char* name : {"chevron_down", "chevron_up", "checkmark", "dismiss"}) {
    EXPECT_EQ(files.at(name), (folder / (std::string(name) + ".png")).string());
    for (const char* suffix : {".png", "@2x.png"}) {
      const std::filesystem::path file = folder / (std::string(name) + suffix);
      EXPECT_GT(std::filesystem::file_size(file), 0u) << file;
      EXPECT_EQ(mode_of(file), 0600u) << file;
    }
  }
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(dir_.path() / "Elvarin" / "elvarin-icons"), 0700u);
  EXPECT_EQ(QImage(QString::fromStdString((folder / "checkmark@2x.png").string())).size(), QSize(32, 32));
}

TEST_F(QssIconFilesTest, ReusesFilesAndRendersEmptyOnesAgain) {
  const IconFiles files = qss_icon_urls("light");
  const std::filesystem::path folder = std::filesystem::path(files.at("dismiss")).parent_path();
  EXPECT_EQ(folder.parent_path().filename(), "light");
  { std::ofstream(folder / "dismiss.png", std::ios::trunc) << "kept as it is"; }
  { std::ofstream(folder / "checkmark@2x.png", std::ios::trunc); }
  EXPECT_EQ(qss_icon_urls("light"), files);
  EXPECT_EQ(std::filesystem::file_size(folder / "dismiss.png"), std::string("kept as it is").size());
  EXPECT_GT(std::filesystem::file_size(folder / "checkmark@2x.png"), 0u);
  // An unknown scheme is light, in the light folder.
  EXPECT_EQ(qss_icon_urls("sepia"), files);
}

TEST_F(QssIconFilesTest, AFailureGivesNoFilesInsteadOfAnError) {
  { std::ofstream(dir_.path() / "Elvarin") << "a file where the folder should be"; }
  EXPECT_TRUE(qss_icon_urls("light").empty());
}

}  // namespace
}  // namespace elvarin::ui
