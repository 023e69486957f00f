// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/tray/app_icons.h"
#include "elvarin/build_settings.h"
#include "qt_test_app.h"

namespace elvarin::app {
namespace {

// Checks the files in the source tree's packaging directory against the program: the SVG icon must
// render to the same pixels as the built-in Day face, and the desktop entry must carry the
// expected keys. Both tests read from the source directory, so nothing has to be installed.
std::filesystem::path packaging() { return std::filesystem::path(build::kSourceDir) / "packaging"; }

// The desktop menu shows the program's own Day face.
TEST(PackagingTest, ThePackagedIconIsTheProgramsBuiltInFace) {
  qt_app();
  QSvgRenderer renderer(QString::fromStdString((packaging() / "elvarin.svg").string()));
  ASSERT_TRUE(renderer.isValid());
  QImage packaged(64, 64, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised memory, and pixels the icon leaves uncovered would differ
  // from run to run.
  packaged.fill(Qt::transparent);
  QPainter painter(&packaged);
  renderer.render(&painter);
  painter.end();
  // QImage comparison also takes the format into account, so the built-in face is converted first.
  const QImage builtin = builtin_face_icon(IconFace::kDay).pixmap(64, 64).toImage().convertToFormat(packaged.format());
  EXPECT_EQ(packaged, builtin);
}

// The entry starts the installed program by name and names the installed icon.
TEST(PackagingTest, TheDesktopEntryNamesTheInstalledProgramAndIcon) {
  std::ifstream in(packaging() / "elvarin.desktop");
  std::map<std::string, std::string> keys;
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "[Desktop Entry]");
  while (std::getline(in, line)) {
    const std::size_t equals = line.find('=');
    // Splits at the first `=`, so a value may contain more of them. A key that is absent reads
    // back as an empty string and fails its comparison.
    if (equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
  }
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Name"], "Elvarin");
  EXPECT_EQ(keys["Exec"], "elvarin");
  EXPECT_EQ(keys["Icon"], "elvarin");
  EXPECT_EQ(keys["Terminal"], "false");
}

}  // namespace
}  // namespace elvarin::app
