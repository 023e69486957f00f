// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pipeline/x11_window_source.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/detection_debouncer.h"
#include "pipeline/helper_process.h"
#include "pipeline/privacy_probe.h"
#include "pipeline/windows_meeting_scanner.h"
#include "support/temp_dir.h"

namespace elvarin::pipeline {
namespace {

using namespace std::chrono_literals;

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(X11WindowSourceNoDisplayTest, WithoutAnXServerThereAreNoWindows) {
  for (const char* display : {static_cast<const char*>(nullptr), "", ":65001", "nowhere.invalid:0"}) {
    SCOPED_TRACE(display == nullptr ? "unset" : display);
    ScopedEnv env("DISPLAY", display);
    WindowsMeetingScanner scanner(std::make_unique<X11WindowSource>());
    EXPECT_TRUE(scanner.scan().empty());
    EXPECT_TRUE(scanner.scan().empty());
  }
}

// Against a real X server with a window manager (tests/pipeline/run_with_xvfb.sh).
class X11DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::getenv("ELVARIN_PRIVATE_X_DISPLAY") == nullptr) GTEST_SKIP() << "needs run_with_xvfb.sh";
  }

  // Starts the window program under a meeting application's Linux name;
  // answers its process id once the window manager lists its window.
  std::int64_t open_window(const std::string& program, const std::string& title) {
    const std::filesystem::path copy = folder_.path() / program;
    std::filesystem::copy_file(ELVARIN_MEETING_WINDOW, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    window_ = make_posix_helper_launcher()->start({copy.string(), title});
    if (!window_) return 0;
    std::string line;
    char c = 0;
    while (window_->read_output(&c, 1) == 1 && c != '\n') line += c;
    if (line.rfind("ready ", 0) != 0) return 0;
    return std::stoll(line.substr(6));
  }

  test_support::TempDir folder_;
  std::shared_ptr<HelperProcess> window_;
};

TEST_F(X11DesktopTest, SeesAMeetingWindowAfterTwoPassesAndClearsItThreePassesAfterItCloses) {
  PrivacyProbe probe;
  const std::int64_t pid = open_window("zoom", "Zoom Meeting " + std::string(kTitleCanary));
  ASSERT_GT(pid, 0);
  const std::string key = "zoom:" + std::to_string(pid);

  WindowsMeetingScanner scanner(std::make_unique<X11WindowSource>());
  DetectionDebouncer debouncer;
  std::vector<MeetingCandidate> returned;

  const std::vector<MeetingCandidate> first = scanner.scan();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].session_key(), key);
  EXPECT_EQ(first[0].display_name(), "Zoom");
  EXPECT_TRUE(debouncer.observe(first).empty());
  const std::vector<MeetingCandidate> second = scanner.scan();
  const std::vector<MeetingCandidate> prompted = debouncer.observe(second);
  ASSERT_EQ(prompted.size(), 1u);
  EXPECT_EQ(prompted[0].session_key(), key);
  returned.insert(returned.end(), first.begin(), first.end());
  returned.insert(returned.end(), second.begin(), second.end());

  window_->close_input();
  ASSERT_TRUE(window_->wait_exit(30s));
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    const std::vector<MeetingCandidate> now = scanner.scan();
    EXPECT_TRUE(now.empty());
    EXPECT_TRUE(debouncer.observe(now).empty());
  }
  // Cleared: the same key prompts again after two new sightings.
  EXPECT_TRUE(debouncer.observe(second).empty());
  EXPECT_EQ(debouncer.observe(second).size(), 1u);
  probe.expect_nowhere(kTitleCanary, returned);
}

TEST_F(X11DesktopTest, AnOrdinaryProgramsWindowIsNoCandidate) {
  ASSERT_GT(open_window("gedit", "Zoom Meeting notes"), 0);
  WindowsMeetingScanner scanner(std::make_unique<X11WindowSource>());
  EXPECT_TRUE(scanner.scan().empty());
}

TEST_F(X11DesktopTest, WindowsThatVanishedAreSkippedAndThePassGoesOn) {
  const std::int64_t pid = open_window("teams-for-linux", "Standup | Microsoft Teams call");
  ASSERT_GT(pid, 0);
  X11WindowSource source;
  const std::vector<WindowHandle> windows = source.top_level_windows();
  // Queries on a window that does not exist raise X errors; none may end us.
  const WindowHandle gone = 0x7ff00001;
  EXPECT_FALSE(source.is_visible(gone));
  EXPECT_EQ(source.title_size(gone), 0);
  EXPECT_EQ(source.read_title(gone), "");
  EXPECT_EQ(source.process_id(gone), 0);
  // The same connection still answers for the real window.
  bool found = false;
  for (const WindowHandle window : windows) {
    found = found || (source.process_id(window) == pid && source.is_visible(window) &&
                      source.executable_name(pid) == "teams.exe");
  }
  EXPECT_TRUE(found);
  source.end_pass();
}

// The connection outlives a pass; when its server goes away, the next pass
// replaces it and reads the window list of the server $DISPLAY names (here
// the desktop's, standing in for a restarted server) in that same pass.
TEST_F(X11DesktopTest, AConnectionWhoseServerWentAwayIsReplacedWithinTheNextPass) {
  const std::int64_t pid = open_window("zoom", "Zoom Meeting");
  ASSERT_GT(pid, 0);
  std::shared_ptr<HelperProcess> other =
      make_posix_helper_launcher()->start({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp"});
  ASSERT_NE(other, nullptr);
  std::string number;
  char c = 0;
  while (other->read_output(&c, 1) == 1 && c != '\n') number += c;
  ASSERT_FALSE(number.empty());
  const std::string desktop = ::getenv("DISPLAY");

  WindowsMeetingScanner scanner(std::make_unique<X11WindowSource>());
  {
    ScopedEnv env("DISPLAY", (":" + number).c_str());
    EXPECT_TRUE(scanner.scan().empty());  // no window manager there
    other->kill();
    ASSERT_TRUE(other->wait_exit(30s));
  }
  const std::vector<MeetingCandidate> found = scanner.scan();
  ASSERT_EQ(found.size(), 1u) << "desktop " << desktop;
  EXPECT_EQ(found[0].session_key(), "zoom:" + std::to_string(pid));
  EXPECT_EQ(scanner.scan().size(), 1u);
}

// A server whose window manager starts after the first pass: the atoms it
// brings are looked up again on the kept connection, so its windows show.
TEST_F(X11DesktopTest, AWindowManagerThatStartsLaterIsSeenOnTheKeptConnection) {
  std::shared_ptr<HelperProcess> server =
      make_posix_helper_launcher()->start({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp"});
  ASSERT_NE(server, nullptr);
  std::string number;
  char c = 0;
  while (server->read_output(&c, 1) == 1 && c != '\n') number += c;
  ASSERT_FALSE(number.empty());
  ScopedEnv env("DISPLAY", (":" + number).c_str());

  WindowsMeetingScanner scanner(std::make_unique<X11WindowSource>());
  EXPECT_TRUE(scanner.scan().empty());  // no window manager yet
  std::shared_ptr<HelperProcess> manager = make_posix_helper_launcher()->start({"/usr/bin/openbox", "--sm-disable"});
  ASSERT_NE(manager, nullptr);
  const std::int64_t pid = open_window("zoom", "Zoom Meeting");  // listed once the manager runs
  ASSERT_GT(pid, 0);
  const std::vector<MeetingCandidate> found = scanner.scan();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].session_key(), "zoom:" + std::to_string(pid));
  window_->close_input();
  window_->wait_exit(30s);
  manager->kill();
  manager->wait_exit(30s);
  server->kill();
  server->wait_exit(30s);
}

}  // namespace
}  // namespace elvarin::pipeline
