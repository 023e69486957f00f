// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pipeline/macos_meeting_scanner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace elvarin::pipeline {
namespace {

using namespace std::chrono_literals;
using test_support::FakeMonotonicClock;

// Starts real processes and keeps them, so a test can wait for an exit.
class TrackingLauncher final : public HelperLauncher {
 public:
  // The start runs before the mutex is taken, so a slow process launch does not block the
  // counters. A start that gives null still counts as an attempt, which is how the back-off tests
  // can count failures, but just real processes enter started_.
  std::shared_ptr<HelperProcess> start(const std::vector<std::string>& argv) noexcept override {
    std::shared_ptr<HelperProcess> process = real_->start(argv);
    std::lock_guard lock(mutex_);
    ++attempts_;
    if (process) started_.push_back(process);
    return process;
  }
  int attempts() {
    std::lock_guard lock(mutex_);
    return attempts_;
  }
  // Null until a start has succeeded. The shared pointer lets a test ask about a process after the
  // scanner has stopped it.
  std::shared_ptr<HelperProcess> last() {
    std::lock_guard lock(mutex_);
    return started_.empty() ? nullptr : started_.back();
  }

 private:
  std::shared_ptr<HelperLauncher> real_ = make_posix_helper_launcher();
  std::mutex mutex_;
  int attempts_ = 0;
  std::vector<std::shared_ptr<HelperProcess>> started_;
};

// Time on the fake clock passes at once and nothing arrives meanwhile.
class InstantWait final : public ScanWait {
 public:
  explicit InstantWait(FakeMonotonicClock& clock) : clock_(clock) {}
  void wait_for(std::condition_variable&, std::unique_lock<std::mutex>&,
                std::chrono::steady_clock::duration timeout) override {
    // Neither the condition variable nor the lock is touched: the whole timeout passes on the fake
    // clock and the caller finds no news. A bound of several seconds therefore costs no real time.
    clock_.advance(timeout);
  }

 private:
  FakeMonotonicClock& clock_;
};

// Waits for the reader's news while the fake clock stands still; for
// helpers that do send a frame or leave.
class NewsWait final : public ScanWait {
 public:
  explicit NewsWait(FakeMonotonicClock& clock) : clock_(clock) {}
  void wait_for(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                std::chrono::steady_clock::duration timeout) override {
    // A notification short-circuits the condition, so idle_ counts just the 50 ms waits that ran
    // out. It is not reset between calls: after 400 of them, about 20 s of real time, the next one
    // moves the fake clock by the timeout and lets the scan give up.
    if (changed.wait_for(lock, 50ms) == std::cv_status::timeout && ++idle_ > 400) clock_.advance(timeout);
  }

 private:
  FakeMonotonicClock& clock_;
  int idle_ = 0;  // a helper that never answers fails the test instead of hanging it
};

// Each test scripts a real child process but keeps time on a fake clock. install_helper prepares
// the files, make_scanner wires launcher, clock and wait together, and the test then alternates
// clock_.advance with scan. The helper's side shows in its ".starts" file and in launcher_.
// Scanners are locals of the tests, so they are gone before the clock they point to.
class MacOSMeetingScannerTest : public ::testing::Test {
 protected:
  // Places the fake helper under the helper's name with this script.
  void install_helper(const std::string& script) {
    std::error_code ignored;
    // Needed because create_symlink fails on an existing path, and some tests install twice or put
    // a plain file there first. remove takes away the link itself and not the program it points
    // to.
    std::filesystem::remove(helper_, ignored);
    std::filesystem::create_symlink(ELVARIN_FAKE_SCAN_HELPER, helper_);
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before a scan can start the helper.
    std::ofstream(helper_.string() + ".script", std::ios::trunc) << script;
  }

  std::unique_ptr<MacOSMeetingScanner> make_scanner(std::shared_ptr<ScanWait> wait) {
    MacOSMeetingScannerOptions options;
    options.helper_path = helper_;
    options.launcher = launcher_;
    options.clock = &clock_;
    options.wait = std::move(wait);
    // Set so that these tests exercise the scanner on other platforms too.
    options.platform_supported = true;
    return std::make_unique<MacOSMeetingScanner>(std::move(options));
  }
  std::shared_ptr<ScanWait> news() { return std::make_shared<NewsWait>(clock_); }
  std::shared_ptr<ScanWait> instant() { return std::make_shared<InstantWait>(clock_); }

  // The file holds more than start lines: the close test finds "input closed" as its last entry. A
  // missing file gives an empty list.
  std::vector<std::string> starts() const {
    std::vector<std::string> lines;
    std::ifstream in(helper_.string() + ".starts");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void let_helper_leave() {
    std::ofstream(helper_.string() + ".go") << "go";
    const auto process = launcher_->last();
    ASSERT_TRUE(process);
    // Waits for the real process, up to 30 s, because the fake clock says nothing about its exit.
    // A failed ASSERT leaves just this function; the calling test goes on.
    ASSERT_TRUE(process->wait_exit(30s));
  }

  static std::vector<std::string> keys(const std::vector<MeetingCandidate>& candidates) {
    std::vector<std::string> out;
    for (const MeetingCandidate& c : candidates) out.push_back(c.session_key());
    return out;
  }

  // Must stay declared before helper_, whose initializer reads the folder's path.
  test_support::TempDir folder_;
  std::filesystem::path helper_ = folder_.path() / std::string(kScanHelperName);
  FakeMonotonicClock clock_;
  std::shared_ptr<TrackingLauncher> launcher_ = std::make_shared<TrackingLauncher>();
};

TEST_F(MacOSMeetingScannerTest, AnswersTheLatestFreshFrame) {
  // Five rows come in and two keys come out, in the order of the rows. The repeated 4242 row, the
  // row ending in lower-case "zoom" and the row with 0 add nothing, and the carriage return on the
  // first row does no harm.
  install_helper(
      "zoom\t4242\tZoom\r\n"
      "teams\t7\tMicrosoft Teams\n"
      "zoom\t4242\tZoom\n"
      "zoom\t5\tzoom\n"
      "webex\t0\tWebex\n"
      "ELVARIN_SCAN_END\n"
      "@hold\n");
  auto scanner = make_scanner(news());
  EXPECT_EQ(keys(scanner->scan()), (std::vector<std::string>{"zoom:4242", "teams:7"}));
  EXPECT_FALSE(scanner->last_scan_timed_out());

  // NewsWait left the clock alone during the first scan, so the frame's age is exactly what the
  // test adds: 5900 ms is still answered, and 5900 + 100 = 6000 ms is already too old.
  clock_.advance(5900ms);
  EXPECT_EQ(keys(scanner->scan()), (std::vector<std::string>{"zoom:4242", "teams:7"}));
  clock_.advance(100ms);  // six seconds old: no longer fresh
  EXPECT_TRUE(scanner->scan().empty());
  EXPECT_TRUE(scanner->last_scan_timed_out());
  EXPECT_EQ(scanner->consecutive_timeouts(), 1);
  // A stale frame counts as a timeout but does not by itself start a second helper.
  EXPECT_EQ(launcher_->attempts(), 1);
  // The command line, and nothing inherited beyond the three standard streams.
  EXPECT_EQ(starts(), std::vector<std::string>{"--scan-loop 2.5 |"});
}

TEST_F(MacOSMeetingScannerTest, InheritsNoOtherDescriptor) {
  const int stray = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(stray, 0);
  install_helper("ELVARIN_SCAN_END\n@hold\n");
  auto scanner = make_scanner(news());
  // The stray descriptor must stay open until this scan has started the helper, or there would be
  // nothing to inherit.
  scanner->scan();
  ::close(stray);
  EXPECT_EQ(starts(), std::vector<std::string>{"--scan-loop 2.5 |"});
}

TEST_F(MacOSMeetingScannerTest, FramesOverTheLimitsAreEmptyButProveTheHelperAlive) {
  // The second script puts an ordinary row before the long line, so an empty answer shows that the
  // whole frame is dropped and not just the line at fault.
  const std::vector<std::pair<std::string, std::string>> scripts = {
      {"33 rows", "@rows 33\nELVARIN_SCAN_END\n@hold\n"},
      {"an overlong line", "zoom\t1\tZoom\n@long 20000\nELVARIN_SCAN_END\n@hold\n"},
  };
  for (const auto& [name, script] : scripts) {
    SCOPED_TRACE(name);
    install_helper(script);
    auto scanner = make_scanner(news());
    EXPECT_TRUE(scanner->scan().empty());
    EXPECT_FALSE(scanner->last_scan_timed_out());
    EXPECT_EQ(scanner->consecutive_timeouts(), 0);
  }
}

TEST_F(MacOSMeetingScannerTest, ASilentHelperIsStoppedAndRestartedAfterTheBackOff) {
  install_helper("@hold\n");
  auto scanner = make_scanner(instant());
  EXPECT_TRUE(scanner->scan().empty());  // waits out the first-frame bound
  EXPECT_EQ(scanner->consecutive_timeouts(), 1);
  // Kept so that the same process can be asked later whether it still runs.
  const auto first = launcher_->last();

  clock_.advance(4000ms);  // 7.5 s since the start: not hung yet
  EXPECT_TRUE(scanner->scan().empty());
  EXPECT_TRUE(first->running());
  // The first scan used 3.5 s and the test added 4 s, so the helper was left alone at exactly 7.5
  // s. One millisecond more passes the limit, and the next scan stops it.
  clock_.advance(1ms);
  EXPECT_TRUE(scanner->scan().empty());
  EXPECT_FALSE(first->running());
  EXPECT_EQ(scanner->consecutive_timeouts(), 3);

  // The one-second delay runs from the scan that stopped the helper: nothing starts at 999 ms, and
  // the second attempt comes at 1000 ms.
  clock_.advance(999ms);
  scanner->scan();
  EXPECT_EQ(launcher_->attempts(), 1);
  clock_.advance(1ms);
  scanner->scan();
  EXPECT_EQ(launcher_->attempts(), 2);
}

TEST_F(MacOSMeetingScannerTest, FailuresBackOffDoublingAndAFrameResetsTheDelay) {
  // A helper file that cannot be run: every start fails.
  std::ofstream(helper_) << "not a program";
  auto scanner = make_scanner(news());
  // Attempts at 0, 1, 3 and 7 s (intervals 1, 2 and 4), none between.
  const std::vector<std::pair<std::chrono::milliseconds, int>> steps = {
      {0ms, 1}, {999ms, 1}, {1ms, 2}, {1999ms, 2}, {1ms, 3}, {3999ms, 3}, {1ms, 4},
  };
  // The advances add up to 0, 999, 1000, 2999, 3000, 6999 and 7000 ms, so each attempt is checked
  // on its due millisecond and one millisecond before it.
  for (const auto& [advance, attempts] : steps) {
    clock_.advance(advance);
    EXPECT_TRUE(scanner->scan().empty());
    EXPECT_EQ(launcher_->attempts(), attempts);
  }
  // All seven scans count, including the three that came too early to attempt a start.
  EXPECT_EQ(scanner->consecutive_timeouts(), 7);

  // The next attempt, 8 s later, starts a helper that sends a frame, then leaves.
  install_helper("zoom\t9\tZoom\nELVARIN_SCAN_END\n@await-go\n@exit 0\n");
  clock_.advance(8s);
  EXPECT_EQ(keys(scanner->scan()), std::vector<std::string>{"zoom:9"});
  EXPECT_EQ(scanner->consecutive_timeouts(), 0);
  // Without waiting for the real exit, the next scan could still see a running helper with a fresh
  // frame and answer it.
  let_helper_leave();
  EXPECT_TRUE(scanner->scan().empty());  // seen to have exited
  // The scan that notices the exit does not restart the helper at once; the delay applies here as
  // well.
  EXPECT_EQ(launcher_->attempts(), 5);
  // Back to a one-second delay after the frame.
  clock_.advance(999ms);
  scanner->scan();
  EXPECT_EQ(launcher_->attempts(), 5);
  clock_.advance(1ms);
  scanner->scan();
  EXPECT_EQ(launcher_->attempts(), 6);
}

TEST_F(MacOSMeetingScannerTest, CloseStopsTheHelperThroughItsInputAndIsFinal) {
  install_helper("zoom\t9\tZoom\nELVARIN_SCAN_END\n@hold\n");
  auto scanner = make_scanner(news());
  ASSERT_EQ(keys(scanner->scan()), std::vector<std::string>{"zoom:9"});
  const auto process = launcher_->last();
  scanner->close();
  EXPECT_FALSE(process->running());
  // Written by the helper itself, which shows that it saw its input end and had time to record it.
  EXPECT_EQ(starts().back(), "input closed");
  scanner->close();
  // An hour is far beyond the delays tested above, so an unchanged attempt count means closed and
  // not merely backing off.
  clock_.advance(1h);
  EXPECT_TRUE(scanner->scan().empty());
  EXPECT_EQ(launcher_->attempts(), 1);
}

TEST_F(MacOSMeetingScannerTest, DoesNothingOffThePlatformOrWithoutTheHelper) {
  {
    auto scanner = make_scanner(news());  // no helper file yet
    EXPECT_TRUE(scanner->scan().empty());
    // A missing helper is not a timeout, unlike a helper file that is there but cannot be run.
    EXPECT_EQ(scanner->consecutive_timeouts(), 0);
  }
  install_helper("zoom\t9\tZoom\nELVARIN_SCAN_END\n@hold\n");
  // Filled in by hand because make_scanner sets platform_supported; here that option keeps its
  // default.
  MacOSMeetingScannerOptions options;
  options.helper_path = helper_;
  options.launcher = launcher_;
  options.clock = &clock_;
  MacOSMeetingScanner off_platform(std::move(options));
  EXPECT_EQ(off_platform.scan().empty(), !kScanHelperPlatform);
  EXPECT_EQ(launcher_->attempts(), 0);
}

TEST(MacOSMeetingHelperPathTest, PackagedAndDevelopmentLocations) {
  // The packaged case uses the second argument and ignores the third. The development case does
  // the reverse and climbs two levels, from /src/repo/app/elvarin to /src/repo.
  EXPECT_EQ(macos_meeting_helper_path(true, "/Applications/Elvarin.app/Contents/Resources", "/ignored"),
            std::filesystem::path("/Applications/Elvarin.app/Contents/Resources/ElvarinSystemAudio"));
  EXPECT_EQ(macos_meeting_helper_path(false, "/ignored", "/src/repo/app/elvarin"),
            std::filesystem::path("/src/repo/macos/build/native/ElvarinSystemAudio"));
}

}  // namespace
}  // namespace elvarin::pipeline
