// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/logs/rotating_text_file.h"
#include "app/quit/accepted_quit_coordinator.h"
#include "app/quit/quit_log.h"
#include "core/error.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace elvarin::app {
namespace {

using namespace std::chrono_literals;
using test_support::FakeMonotonicClock;

// Records every line the coordinator writes.
class RecordingQuitLog final : public QuitLogSink {
 public:
  // Stores the pair as "stage/outcome", for example "exiting/completed", so a test can compare the
  // whole sequence of lines in one assertion.
  void write_stage(QuitStage stage, QuitOutcome outcome) noexcept override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(to_token(stage)) + "/" + std::string(to_token(outcome)));
    changed_.notify_all();
  }
  // The view is copied into a string of its own, so the entry stays valid after the caller's
  // buffer is gone.
  void write_deadline(std::string_view last) noexcept override {
    std::lock_guard lock(mutex_);
    deadlines_.emplace_back(last);
    changed_.notify_all();
  }
  // Returns a copy taken under the lock. A test can then compare it while another thread is still
  // writing.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> deadlines() const {
    std::lock_guard lock(mutex_);
    return deadlines_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<std::string> deadlines_;
};

class QuitCoordinatorTest : public ::testing::Test {
 protected:
  // Builds a coordinator on the fake clock and the recording log. Both are passed by address, so
  // the fixture must outlive every use of the coordinator. The termination hook reports a test
  // failure instead of ending the process, and the watchdog is off unless a test asks for it.
  std::shared_ptr<AcceptedQuitCoordinator> make(bool watchdog = false) {
    QuitCoordinatorOptions options;
    options.clock = &clock_;
    options.log = &log_;
    options.watchdog = watchdog;
    options.termination = [](int) { ADD_FAILURE() << "terminated"; };
    return AcceptedQuitCoordinator::create(options);
  }

  FakeMonotonicClock clock_;
  RecordingQuitLog log_;
};

// The budget is 12 s from the first arm(). After 5 s a second arm() is refused and 7 s remain.
// After 20 s more the clock is 13 s past the deadline, and remaining() gives zero, not a negative
// duration.
TEST_F(QuitCoordinatorTest, ArmsOnceAndTheDeadlineNeverMoves) {
  auto coordinator = make();
  // Zero is also the answer before arming, so zero alone does not prove that a deadline has
  // passed.
  EXPECT_EQ(coordinator->remaining(), AcceptedQuitCoordinator::Duration::zero());
  EXPECT_EQ(coordinator->last_completed_stage(), "none");
  ASSERT_TRUE(coordinator->arm());
  const auto first_deadline = coordinator->deadline();
  EXPECT_EQ(*first_deadline, clock_.now() + 12s);
  EXPECT_EQ(coordinator->last_completed_stage(), "quit_accepted");
  clock_.advance(5s);
  EXPECT_FALSE(coordinator->arm());
  EXPECT_EQ(coordinator->deadline(), first_deadline);
  EXPECT_EQ(coordinator->remaining(), 7s);
  clock_.advance(20s);
  EXPECT_EQ(coordinator->remaining(), AcceptedQuitCoordinator::Duration::zero());
}

// The first pair has an unknown stage, the second a known stage with an unknown outcome, and the
// third is empty in both places. Either half being unknown is enough for a refusal.
TEST_F(QuitCoordinatorTest, StageRefusesTokensOutsideTheClosedSets) {
  auto coordinator = make();
  for (auto [stage, outcome] :
       std::vector<std::pair<std::string, std::string>>{{"quit_started", "completed"}, {"exiting", "done"}, {"", ""}}) {
    try {
      coordinator->stage(stage, outcome);
      // Reached only when stage() returns without throwing. The failure is not fatal, so the
      // remaining pairs are still tried.
      ADD_FAILURE() << stage << "/" << outcome;
    } catch (const core::ValueError& error) {
      EXPECT_STREQ(error.what(), "Unknown quit stage or outcome.");
    }
  }
  EXPECT_TRUE(log_.lines().empty());
  // Stages can be logged without arming. An omitted outcome counts as "completed".
  coordinator->stage("socket_closed", "timed_out");
  coordinator->stage("journal_finalized");
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{"socket_closed/timed_out", "journal_finalized/completed"}));
  EXPECT_EQ(coordinator->last_completed_stage(), "journal_finalized");
}

// True logs "completed" and false logs "failed". An empty operation counts as a completed step. A
// failed step does not stop the next one from running.
TEST_F(QuitCoordinatorTest, RunStepLogsTheOperationsOutcome) {
  auto coordinator = make();
  ASSERT_TRUE(coordinator->arm());
  EXPECT_TRUE(coordinator->run_step(QuitStage::kProducersStopped, [] { return true; }));
  EXPECT_FALSE(coordinator->run_step(QuitStage::kSocketClosed, [] { return false; }));
  // The exception must not leave run_step, which turns it into false and a "failed" line. The
  // explicit bool return type is needed because a lambda that only throws would otherwise return
  // void.
  EXPECT_FALSE(
      coordinator->run_step(QuitStage::kJournalFinalized, []() -> bool { throw core::RuntimeError("journal stuck"); }));
  EXPECT_TRUE(coordinator->run_step(QuitStage::kCredentialsDrained, nullptr));
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{"producers_stopped/completed", "socket_closed/failed",
                                                    "journal_finalized/failed", "credentials_drained/completed"}));
  EXPECT_EQ(coordinator->last_completed_stage(), "credentials_drained");
}

TEST_F(QuitCoordinatorTest, AStepStillRunningAtTheDeadlineTimesOutAndLaterStepsDoNotRun) {
  auto coordinator = make();
  ASSERT_TRUE(coordinator->arm());
  // Leaves 50 ms of the 12 s. The fake clock is not moved while the first step blocks, so run_step
  // has to give up by itself.
  clock_.advance(12s - 50ms);
  auto release = std::make_shared<std::promise<void>>();
  // The operation holds its own copy of the shared future, because it is still waiting after
  // run_step has returned.
  std::shared_future<void> released = release->get_future().share();
  EXPECT_FALSE(coordinator->run_step(QuitStage::kProducersStopped, [released] {
    released.wait();
    return true;
  }));
  // Now 950 ms past the deadline. The second step must be logged as timed out without its
  // operation being called.
  clock_.advance(1s);
  bool ran = false;
  EXPECT_FALSE(coordinator->run_step(QuitStage::kSocketClosed, [&ran] {
    ran = true;
    return true;
  }));
  release->set_value();
  EXPECT_FALSE(ran);
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{"producers_stopped/timed_out", "socket_closed/timed_out"}));
  // Timed-out steps do not count as completed, so the stage set by arm() is still the last one.
  EXPECT_EQ(coordinator->last_completed_stage(), "quit_accepted");
}

// The test never advances the clock itself. Time reaches the deadline through the sleeper, and the
// hook then receives exit code 0.
TEST_F(QuitCoordinatorTest, WatchdogNotesTheLastCompletedStageAndTerminatesWithZero) {
  test_support::FakeSleeper sleeper(&clock_);
  std::promise<int> terminated;
  QuitCoordinatorOptions options;
  options.clock = &clock_;
  options.sleeper = &sleeper;
  options.log = &log_;
  // Termination may be requested once only, since a second set_value on the same promise would
  // throw.
  options.termination = [&terminated](int code) { terminated.set_value(code); };
  auto coordinator = AcceptedQuitCoordinator::create(options);
  ASSERT_TRUE(coordinator->arm());
  auto result = terminated.get_future();
  // These five seconds are real time. The assertion is fatal because result.get() would otherwise
  // block when the watchdog never fires.
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), 0);
  EXPECT_EQ(log_.deadlines(), std::vector<std::string>{"quit_accepted"});
  EXPECT_EQ(coordinator->remaining(), AcceptedQuitCoordinator::Duration::zero());
}

// The two line kinds differ in spacing: stage lines have no space after colons and commas,
// deadline lines have one.
TEST(QuitLogFormat, LinesAreExactAndClosed) {
  EXPECT_EQ(quit_log_line(QuitStage::kQuitAccepted, QuitOutcome::kCompleted),
            "{\"event\":\"desktop_quit\",\"stage\":\"quit_accepted\",\"outcome\":\"completed\"}\n");
  EXPECT_EQ(quit_log_line(QuitStage::kCredentialsDrained, QuitOutcome::kTimedOut),
            "{\"event\":\"desktop_quit\",\"stage\":\"credentials_drained\",\"outcome\":\"timed_out\"}\n");
  EXPECT_EQ(quit_deadline_line("socket_closed"),
            "{\"event\": \"desktop_quit_deadline\", \"last_completed_stage\": \"socket_closed\"}\n");
  EXPECT_EQ(quit_deadline_line("none"), "{\"event\": \"desktop_quit_deadline\", \"last_completed_stage\": \"none\"}\n");
  // A name outside the known stages is replaced by "none", so its quote character never reaches
  // the JSON text.
  EXPECT_EQ(quit_deadline_line("x\"y"), "{\"event\": \"desktop_quit_deadline\", \"last_completed_stage\": \"none\"}\n");
}

TEST(QuitLogFiles, ProcessLogWritesStageAndDeadlineFiles) {
  elvarin::test_support::TempDir temp;
  const auto folder = temp.path() / "logs";
  // Quit logging is state of the whole process, so it is cleared before and after use to keep
  // tests independent.
  reset_quit_logging_for_tests();
  ASSERT_TRUE(configure_quit_logging(folder));
  EXPECT_TRUE(configure_quit_logging(folder));
  process_quit_log().write_stage(QuitStage::kExiting, QuitOutcome::kCompleted);
  process_quit_log().write_deadline("exiting");
  reset_quit_logging_for_tests();
  std::ifstream quit(folder / "desktop-quit.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(quit, line));
  EXPECT_EQ(line, R"({"event":"desktop_quit","stage":"exiting","outcome":"completed"})");
  std::ifstream deadline(folder / "quit-deadline.jsonl");
  ASSERT_TRUE(std::getline(deadline, line));
  EXPECT_EQ(line, R"({"event": "desktop_quit_deadline", "last_completed_stage": "exiting"})");
  // The mask drops special bits. What remains must be exactly 0600, with no access for group or
  // others.
  EXPECT_EQ(std::filesystem::status(folder / "desktop-quit.jsonl").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(QuitLogFiles, UnopenableFolderLeavesQuitLoggingOff) {
  elvarin::test_support::TempDir temp;
  const auto blocker = temp.path() / "file";
  std::ofstream(blocker) << "x";
  reset_quit_logging_for_tests();
  // The parent of "logs" is a regular file, so the folder cannot be created whatever the user's
  // rights.
  EXPECT_FALSE(configure_quit_logging(blocker / "logs"));
  // With logging off the write must simply return, and reaching the end of the test is the check.
  process_quit_log().write_stage(QuitStage::kExiting, QuitOutcome::kCompleted);
}

TEST(RotatingTextFile, KeepsTheConfiguredGenerations) {
  elvarin::test_support::TempDir temp;
  const auto file = temp.path() / "log.jsonl";
  // The limit is 20 bytes with two older generations. Two 10-byte lines would reach the limit
  // exactly, and that already rotates, so each file holds one line. After six lines "f" is
  // current, "e" and "d" are kept, and "a" to "c" are gone.
  auto log = RotatingTextFile::open(file, 20, 2);
  ASSERT_NE(log, nullptr);
  for (char c : std::string("abcdef")) log->append(std::string(9, c) + "\n");  // 10 bytes each
  const auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(file), "fffffffff\n");
  EXPECT_EQ(read(file.string() + ".1"), "eeeeeeeee\n");
  EXPECT_EQ(read(file.string() + ".2"), "ddddddddd\n");
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".3"));
}

}  // namespace
}  // namespace elvarin::app
