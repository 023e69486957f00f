// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The real program on a real X server: its window as the desktop sees it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/fake_backend/fake_backend.h"
#include "support/temp_dir.h"

namespace elvarin::ui {
namespace {

// Reuses an application object that already exists, since Qt allows one per process. Otherwise it
// creates one that is kept until the process ends. argc and argv are static because
// QCoreApplication holds on to them instead of copying.
QCoreApplication& core_app() {
  static int argc = 1;
  static char name[] = "elvarin_ui_window_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app =
      QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
  return *app;
}

// Runs a command to its end and answers what it printed.
std::string output_of(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  // A program that can't start and one still running after ten seconds both give an empty string,
  // so a caller's searches simply find nothing.
  if (!process.waitForFinished(10000)) return {};
  return process.readAllStandardOutput().toStdString();
}

TEST(WindowProcessTest, TheRealWindowAppearsWithItsTitleSidebarAndMinimumSize) {
  if (std::getenv("ELVARIN_PRIVATE_X_DISPLAY") == nullptr) GTEST_SKIP() << "needs run_with_xvfb.sh";
  core_app();
  test_support::TempDir temp;
  test_support::fake_backend::FakeBackend backend;
  backend.start();
  // These must exist first: the config stream below creates a file but not its parent folders.
  for (const char* folder : {"home", "config/Elvarin", "data", "state", "run"}) {
    std::filesystem::create_directories(temp.path() / folder);
  }
  // Replaces the mode with owner-only access, which the XDG rules demand of a runtime directory.
  std::filesystem::permissions(temp.path() / "run", std::filesystem::perms::owner_all);
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // the program starts.
  std::ofstream(temp.path() / "config/Elvarin/config.json") << R"({"server_url": ")" << backend.base_url() << R"("})";

  // Starts from a copy of the caller's environment, so DISPLAY still reaches the child while the
  // overrides below touch only the child.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  const auto set = [&environment](const char* name, const std::filesystem::path& value) {
    environment.insert(QString::fromUtf8(name), QString::fromStdString(value.string()));
  };
  set("HOME", temp.path() / "home");
  set("XDG_CONFIG_HOME", temp.path() / "config");
  set("XDG_DATA_HOME", temp.path() / "data");
  set("XDG_STATE_HOME", temp.path() / "state");
  set("XDG_RUNTIME_DIR", temp.path() / "run");
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.insert("ELVARIN_ALLOW_INSECURE_DEV_VAULT", "1");
  environment.insert("ELVARIN_TEST_DIALOGS", "stderr");
  environment.insert("ELVARIN_TEST_WINDOW_EVENTS", "1");
  environment.remove("ELVARIN_TEST_QUIT_AFTER_SHOWN");

  // Declared after the folders and the backend, so a failed assertion destroys the process, and
  // thereby kills it, before either of them goes.
  QProcess app;
  app.setProcessEnvironment(environment);
  app.start(QStringLiteral(ELVARIN_APP_BINARY), {});
  ASSERT_TRUE(app.waitForStarted(10000));
  std::string out;
  // Up to 300 waits of 100 ms, about 30 seconds. Output is accumulated because the marker can
  // arrive split over two reads.
  for (int i = 0; i < 300 && out.find("elvarin-test: shown\n") == std::string::npos; ++i) {
    app.waitForReadyRead(100);
    out += app.readAllStandardOutput().toStdString();
  }
  ASSERT_NE(out.find("elvarin-test: shown\n"), std::string::npos) << app.readAllStandardError().toStdString();
  // What assistive technology reads: every sidebar entry by its name.
  for (const char* name : {"Take Notes", "All Meetings", "Create Note Style", "Settings", "Collapse navigation"}) {
    // Nothing is read after the loop, so these lines have to be printed no later than the shown
    // marker.
    EXPECT_NE(out.find(std::string("elvarin-test: accessible=") + name + "\n"), std::string::npos) << name << out;
  }

  // Qt's helper windows can carry the program's name too, so every window
  // of that name is asked and the main one must be among them.
  std::string hints;
  std::istringstream tree(output_of("xwininfo", {"-root", "-tree"}));
  for (std::string line; std::getline(tree, line);) {
    // The quotes are part of the search, so a longer title that merely contains the name doesn't
    // match.
    if (line.find("\"Elvarin\"") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string id;
    fields >> id;
    const std::string found =
        output_of("xprop", {"-id", QString::fromStdString(id), "WM_NORMAL_HINTS", "_NET_WM_NAME"});
    // Windows without a minimum size are left out, so the name check below can't be met by a
    // helper window alone.
    if (found.find("program specified minimum size") != std::string::npos) hints += found;
  }
  EXPECT_NE(hints.find("program specified minimum size: 960 by 620"), std::string::npos) << hints;
  EXPECT_NE(hints.find("_NET_WM_NAME(UTF8_STRING) = \"Elvarin\""), std::string::npos) << hints;

  app.terminate();
  EXPECT_TRUE(app.waitForFinished(20000));
}

}  // namespace
}  // namespace elvarin::ui
