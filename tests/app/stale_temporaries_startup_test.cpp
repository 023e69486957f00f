// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qt_test_app.h"
#include "support/temp_dir.h"

namespace elvarin::app {
namespace {

namespace fs = std::filesystem;

// Runs the built program on private folders planted with temporary files and checks which of them
// survive, depending on the stage in which the program is made to fail. SetUp plants the files,
// run_failing_in points the program's environment at those folders and returns its exit code, and
// the tests then look at the disk. Nothing is shared with the program but these folders and the
// environment.
constexpr int kProcessLimitMs = 20000;
constexpr const char* kLeftover = ".config.json.0123456789abcdef.tmp";
// Differs from kLeftover only in the case of its hexadecimal digits: cleanup must match the
// lowercase form exactly and leave this one alone.
constexpr const char* kForeign = ".config.json.0123456789ABCDEF.tmp";
constexpr const char* kWordsLeftover = ".elvarin-words-0123456789abcdef.tmp";
constexpr const char* kForeignWords = ".elvarin-words-0123456789ABCDEF.tmp";

// The built program in a private home, stopped by an injected failure in a
// chosen stage, with a crash's leftovers planted in each of its folders.
class StaleTemporariesStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_app();
    for (const fs::path& folder : folders()) {
      fs::create_directories(folder);
      std::ofstream(folder / kLeftover) << "left by a crash";
      std::ofstream(folder / kForeign) << "not ours";
    }
    fs::create_directories(temp_.path() / "run");
    fs::permissions(temp_.path() / "run", fs::perms::owner_all);
    // A recovery-words save cut short in a folder of the user's, and the
    // save record naming that folder.
    fs::create_directories(words_folder());
    std::ofstream(words_folder() / kWordsLeftover) << "twelve words";
    std::ofstream(words_folder() / kForeignWords) << "not ours";
    // An entry is the folder's path ended by a zero byte, which is why the byte is written
    // explicitly.
    std::ofstream(words_record(), std::ios::binary) << words_folder().string() << '\0';
  }

  // Lies outside folders(), so the program can learn of it only from the record.
  fs::path words_folder() const { return temp_.path() / "Desktop" / "chosen"; }
  fs::path words_record() const { return temp_.path() / "data" / "Elvarin" / "recovery-words-saves"; }

  // Configuration, data and log folders.
  std::vector<fs::path> folders() const {
    // These must agree with the XDG variables set in run_failing_in. The state folder is spelled
    // in lowercase, unlike the other two.
    return {temp_.path() / "config" / "Elvarin", temp_.path() / "data" / "Elvarin", temp_.path() / "state" / "elvarin"};
  }

  int run_failing_in(const char* stage) {
    // Starts from the inherited environment and overrides what would lead to the real home. The
    // bus address names a socket that does not exist, so the program cannot reach the desktop's
    // session bus.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const auto set = [&](const char* name, const fs::path& value) {
      environment.insert(QString::fromUtf8(name), QString::fromStdString(value.string()));
    };
    set("HOME", temp_.path());
    set("XDG_CONFIG_HOME", temp_.path() / "config");
    set("XDG_DATA_HOME", temp_.path() / "data");
    set("XDG_STATE_HOME", temp_.path() / "state");
    set("XDG_RUNTIME_DIR", temp_.path() / "run");
    set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (temp_.path() / "no-bus").string());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("ELVARIN_TEST_DIALOGS", "stderr");
    environment.insert("ELVARIN_TEST_FAIL_STAGE", QString::fromUtf8(stage));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ELVARIN_APP_BINARY), {});
    // Also false when the program could not be started. The -1 then differs from the 1 that the
    // tests expect of an injected failure.
    if (!process.waitForFinished(kProcessLimitMs)) {
      process.kill();
      // Waits for the killed process to end, so that it is gone before the QProcess object is
      // destroyed.
      process.waitForFinished();
      return -1;
    }
    return process.exitCode();
  }

  test_support::TempDir temp_;
};

TEST_F(StaleTemporariesStartupTest, ThePrimaryInstanceClearsLeftoversOnceConfigured) {
  // By this stage the cleanup must already have happened, although the start itself fails.
  ASSERT_EQ(run_failing_in("policy"), 1);
  for (const fs::path& folder : folders()) {
    EXPECT_FALSE(fs::exists(folder / kLeftover)) << folder;
    EXPECT_TRUE(fs::exists(folder / kForeign)) << folder;
  }
  EXPECT_FALSE(fs::exists(words_folder() / kWordsLeftover));
  EXPECT_TRUE(fs::exists(words_folder() / kForeignWords));
  // The record goes as well once the folder it names has been cleaned.
  EXPECT_FALSE(fs::exists(words_record()));
}

TEST_F(StaleTemporariesStartupTest, NothingIsClearedBeforeThisProcessIsTheOnlyWriter) {
  // Failing in this stage means that the process has not been established as the only instance.
  // Another one could still be writing these temporaries, so they must all stay.
  ASSERT_EQ(run_failing_in("single_instance"), 1);
  for (const fs::path& folder : folders()) EXPECT_TRUE(fs::exists(folder / kLeftover)) << folder;
  EXPECT_TRUE(fs::exists(words_folder() / kWordsLeftover));
}

}  // namespace
}  // namespace elvarin::app
