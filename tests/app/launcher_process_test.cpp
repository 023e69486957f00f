// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "qt_test_app.h"
#include "support/temp_dir.h"

namespace elvarin::app {
namespace {

constexpr int kProcessLimitMs = 20000;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The built program in a private home with its own XDG folders, offscreen,
// with no session bus and boxes on standard error.
class LauncherProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_app();
    for (const char* folder : {"home", "config", "data", "state", "run"}) {
      std::filesystem::create_directories(temp_.path() / folder);
    }
    std::filesystem::permissions(temp_.path() / "run", std::filesystem::perms::owner_all);
    environment_ = QProcessEnvironment::systemEnvironment();
    const auto set = [this](const char* name, const std::filesystem::path& value) {
      environment_.insert(QString::fromUtf8(name), QString::fromStdString(value.string()));
    };
    set("HOME", temp_.path() / "home");
    set("XDG_CONFIG_HOME", temp_.path() / "config");
    set("XDG_DATA_HOME", temp_.path() / "data");
    set("XDG_STATE_HOME", temp_.path() / "state");
    set("XDG_RUNTIME_DIR", temp_.path() / "run");
    environment_.insert("DBUS_SESSION_BUS_ADDRESS",
                        "unix:path=" + QString::fromStdString((temp_.path() / "no-bus").string()));
    environment_.insert("QT_QPA_PLATFORM", "offscreen");
    environment_.insert("ELVARIN_ALLOW_INSECURE_DEV_VAULT", "1");
    environment_.insert("ELVARIN_TEST_DIALOGS", "stderr");
    environment_.insert("ELVARIN_TEST_WINDOW_EVENTS", "1");
    environment_.remove("ELVARIN_TEST_FAIL_STAGE");
    environment_.remove("ELVARIN_TEST_QUIT_AFTER_SHOWN");
  }

  std::unique_ptr<QProcess> start(const QStringList& arguments = {}) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment_);
    process->start(QStringLiteral(ELVARIN_APP_BINARY), arguments);
    EXPECT_TRUE(process->waitForStarted(kProcessLimitMs));
    return process;
  }

  // Runs to the end; the exit code, or -1 when it did not end in time.
  int run_to_end(QProcess& process) {
    if (!process.waitForFinished(kProcessLimitMs)) {
      process.kill();
      process.waitForFinished();
      return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
  }

  bool wait_for_line(QProcess& process, const std::string& line) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kProcessLimitMs) {
      if (stdout_[&process].find(line + "\n") != std::string::npos) return true;
      process.waitForReadyRead(200);
      stdout_[&process] += process.readAllStandardOutput().toStdString();
      if (process.state() == QProcess::NotRunning && !process.bytesAvailable()) {
        return stdout_[&process].find(line + "\n") != std::string::npos;
      }
    }
    return false;
  }

  std::filesystem::path log_dir() const { return temp_.path() / "state" / "elvarin"; }

  std::vector<std::string> quit_log_lines() const {
    std::vector<std::string> lines;
    std::ifstream in(log_dir() / "desktop-quit.jsonl");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  void expect_normal_quit_log() const {
    std::vector<std::string> expected;
    for (const char* stage : {"quit_accepted", "producers_stopped", "socket_closed", "journal_finalized",
                              "credentials_drained", "exiting"}) {
      expected.push_back(std::string(R"({"event":"desktop_quit","stage":")") + stage + R"(","outcome":"completed"})");
    }
    EXPECT_EQ(quit_log_lines(), expected);
  }

  elvarin::test_support::TempDir temp_;
  QProcessEnvironment environment_;
  std::map<QProcess*, std::string> stdout_;
};

TEST_F(LauncherProcessTest, AFailingStageLeavesTheRecordAndExitsWithOne) {
  struct Case {
    std::string stage;
    std::string title;
  };
  for (const Case& c : std::vector<Case>{{"qt_import", "Elvarin Couldn't Start"},
                                         {"single_instance", "Elvarin Couldn't Start Safely"},
                                         {"main_window", "Elvarin Couldn't Start"}}) {
    environment_.insert("ELVARIN_TEST_FAIL_STAGE", QString::fromStdString(c.stage));
    auto process = start();
    EXPECT_EQ(run_to_end(*process), 1) << c.stage;
    const auto record_path = log_dir() / "startup-failure.json";
    const auto record = core::json::Value::parse(read_file(record_path));
    EXPECT_EQ(record["stage"], c.stage);
    EXPECT_EQ(record["event"], "desktop_startup_failure");
    EXPECT_EQ(record["error_class"], "RuntimeError");
    EXPECT_EQ(record.size(), 8u);
    struct stat info {};
    ASSERT_EQ(::stat(record_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string errors = process->readAllStandardError().toStdString();
    EXPECT_NE(errors.find(c.title + ": "), std::string::npos) << errors;
    EXPECT_NE(errors.find("Diagnostic code: " + record["diagnostic_code"].get<std::string>() + "\n"),
              std::string::npos);
    EXPECT_NE(errors.find("A content-free local report was saved at:\n" + record_path.string()), std::string::npos);
  }
}

TEST_F(LauncherProcessTest, WithoutAnOsVaultStartUpRefusesToDowngrade) {
  environment_.remove("ELVARIN_ALLOW_INSECURE_DEV_VAULT");
  auto process = start();
  EXPECT_EQ(run_to_end(*process), 1);
  const auto record = core::json::Value::parse(read_file(log_dir() / "startup-failure.json"));
  EXPECT_EQ(record["stage"], "credential_vault");
  EXPECT_EQ(record["error_class"], "RuntimeError");
}

TEST_F(LauncherProcessTest, ASecondLaunchHandsOverAndTheQuitIsLogged) {
  auto primary = start();
  ASSERT_TRUE(wait_for_line(*primary, "elvarin-test: shown"));
  auto second = start();
  EXPECT_EQ(run_to_end(*second), 0);
  EXPECT_TRUE(wait_for_line(*primary, "elvarin-test: activated"));
  auto background = start({"--background"});
  EXPECT_EQ(run_to_end(*background), 0);
  EXPECT_EQ(background->readAllStandardError().toStdString().find("Already Running"), std::string::npos);

  primary->terminate();  // SIGTERM: the session ends
  EXPECT_EQ(run_to_end(*primary), 0);
  expect_normal_quit_log();
  EXPECT_FALSE(std::filesystem::exists(log_dir() / "startup-failure.json"));
}

TEST_F(LauncherProcessTest, AScriptedQuitEndsWithZeroAndReleasesTheInstance) {
  environment_.insert("ELVARIN_TEST_QUIT_AFTER_SHOWN", "1");
  auto first = start();
  EXPECT_EQ(run_to_end(*first), 0);
  expect_normal_quit_log();
  int sockets = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(temp_.path() / "run")) ++sockets;
  EXPECT_EQ(sockets, 0);
  auto next = start();
  ASSERT_TRUE(wait_for_line(*next, "elvarin-test: shown"));
  next->terminate();
  EXPECT_EQ(run_to_end(*next), 0);
}

// The configured scheme is applied before the window shows: its background
// is the palette's, not the toolkit's own.
TEST_F(LauncherProcessTest, TheWindowShowsInTheConfiguredScheme) {
  environment_.insert("ELVARIN_TEST_QUIT_AFTER_SHOWN", "1");
  const auto config_dir = temp_.path() / "config" / "Elvarin";
  std::filesystem::create_directories(config_dir);
  const std::pair<std::string, std::string> cases[] = {{"light", "#F2F4F7"}, {"dark", "#0E141B"}};
  for (const auto& [theme, background] : cases) {
    std::ofstream(config_dir / "config.json") << R"({"theme": ")" << theme << R"("})";
    auto process = start();
    ASSERT_TRUE(wait_for_line(*process, "elvarin-test: shown")) << theme;
    const std::string& out = stdout_[process.get()];
    EXPECT_NE(out.find("elvarin-test: window_colour=" + background + "\n"), std::string::npos) << theme << "\n" << out;
    EXPECT_EQ(run_to_end(*process), 0) << theme;
    stdout_.erase(process.get());
  }
}

// Without a session bus the check fails at the vault; it runs before any
// start-up work, so neither the logs nor the user's configuration appear.
TEST_F(LauncherProcessTest, TheSelfCheckFlagAloneRunsTheCheckBeforeAnyStartUpWork) {
  auto process = start({"--frozen-runtime-smoke"});
  EXPECT_EQ(run_to_end(*process), 1);
  EXPECT_FALSE(std::filesystem::exists(log_dir()));
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "config" / "Elvarin" / "config.json"));
}

}  // namespace
}  // namespace elvarin::app
