// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/instance/instance_recovery.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "app/instance/recovery_log.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace elvarin::app {
namespace {

using std::chrono::milliseconds;

class FakeInstance final : public RecoverableInstance {
 public:
  std::optional<long long> lock_owner_pid() override { return owner; }
  bool notify_existing(bool activate, bool final_attempt) override {
    notifications.push_back(std::string(activate ? "activate" : "background") + (final_attempt ? "/final" : ""));
    return answers_notify;
  }
  void set_notified_existing(bool value) override { notified = value; }
  bool try_take_lock(milliseconds wait) override {
    lock_waits.push_back(wait);
    if (clock) clock->advance(wait);
    return lock_free;
  }
  void become_primary() override { primary = true; }

  std::optional<long long> owner = 4242;
  bool answers_notify = false;
  bool lock_free = true;
  bool notified = false;
  bool primary = false;
  test_support::FakeMonotonicClock* clock = nullptr;
  std::vector<std::string> notifications;
  std::vector<milliseconds> lock_waits;
};

class FakeProcess final : public RecoveryProcess {
 public:
  explicit FakeProcess(std::vector<std::string>* calls) : calls_(calls) {}
  ProcessWait wait(milliseconds timeout) override {
    calls_->push_back("wait " + std::to_string(timeout.count()));
    ProcessWait next = waits.empty() ? ProcessWait::kTimeout : waits.front();
    if (!waits.empty()) waits.pop_front();
    return next;
  }
  bool terminate() override {
    calls_->push_back("terminate");
    return terminates;
  }
  void close() override { calls_->push_back("close"); }

  std::deque<ProcessWait> waits;
  bool terminates = true;

 private:
  std::vector<std::string>* calls_;
};

class InstanceRecoveryTest : public ::testing::Test {
 protected:
  RecoveryOutcome recover(std::vector<RecoveryChoice> choices, std::deque<ProcessWait> waits, bool terminates = true) {
    instance_.clock = &clock_;
    RecoveryPorts ports;
    ports.events = [this](std::string_view token) { events_.emplace_back(token); };
    ports.choice = [choices]() mutable {
      const RecoveryChoice choice = choices.front();
      choices.erase(choices.begin());
      return choice;
    };
    ports.open_process = [this, waits, terminates](long long pid) -> std::unique_ptr<RecoveryProcess> {
      if (pid == 9999) throw RecoveryProcessError("Process identity rejected");
      auto process = std::make_unique<FakeProcess>(&calls_);
      process->waits = waits;
      process->terminates = terminates;
      return process;
    };
    ports.clock = &clock_;
    ports.own_pid = 100;
    return recover_instance(instance_, ports);
  }

  test_support::FakeMonotonicClock clock_;
  FakeInstance instance_;
  std::vector<std::string> events_;
  std::vector<std::string> calls_;
};

TEST_F(InstanceRecoveryTest, OwnersThatCannotBeProvedAreRejectedWithoutTermination) {
  for (std::optional<long long> owner : {std::optional<long long>{}, std::optional<long long>{0},
                                         std::optional<long long>{100}, std::optional<long long>{9999}}) {
    events_.clear();
    instance_.owner = owner;
    EXPECT_EQ(recover({RecoveryChoice::kConfirm}, {}), RecoveryOutcome::kRejected);
    EXPECT_EQ(events_, std::vector<std::string>{"identity_rejected"});
  }
  EXPECT_TRUE(calls_.empty());
}

TEST_F(InstanceRecoveryTest, CancelEndsAndClosesTheHandle) {
  EXPECT_EQ(recover({RecoveryChoice::kCancel}, {}), RecoveryOutcome::kCancelled);
  EXPECT_EQ(events_, (std::vector<std::string>{"recovery_offered", "cancelled"}));
  EXPECT_EQ(calls_, std::vector<std::string>{"close"});
}

TEST_F(InstanceRecoveryTest, RetryAfterTheOldProcessExitedTakesOverWithoutTermination) {
  EXPECT_EQ(recover({RecoveryChoice::kRetry, RecoveryChoice::kRetry}, {ProcessWait::kTimeout, ProcessWait::kExited}),
            RecoveryOutcome::kPrimary);
  EXPECT_TRUE(instance_.primary);
  EXPECT_EQ(instance_.notifications, (std::vector<std::string>{"activate", "activate"}));
  EXPECT_EQ(calls_, (std::vector<std::string>{"wait 0", "wait 0", "close"}));
  EXPECT_EQ(events_, (std::vector<std::string>{"recovery_offered", "recovery_offered"}));
}

TEST_F(InstanceRecoveryTest, RetryThatGetsAnAnswerIsNotified) {
  instance_.answers_notify = true;
  EXPECT_EQ(recover({RecoveryChoice::kRetry}, {}), RecoveryOutcome::kNotified);
  EXPECT_TRUE(instance_.notified);
  EXPECT_FALSE(instance_.primary);
}

TEST_F(InstanceRecoveryTest, ConfirmTerminatesWaitsAndTakesOver) {
  EXPECT_EQ(recover({RecoveryChoice::kConfirm}, {ProcessWait::kTimeout, ProcessWait::kExited}),
            RecoveryOutcome::kPrimary);
  EXPECT_EQ(instance_.notifications, std::vector<std::string>{"activate/final"});
  EXPECT_EQ(calls_, (std::vector<std::string>{"wait 0", "terminate", "wait 10000", "close"}));
  EXPECT_EQ(events_, (std::vector<std::string>{"recovery_offered", "confirmed"}));
}

TEST_F(InstanceRecoveryTest, ConfirmOutcomesWhenTheOldProcessDoesNotGo) {
  EXPECT_EQ(recover({RecoveryChoice::kConfirm}, {ProcessWait::kTimeout, ProcessWait::kTimeout}),
            RecoveryOutcome::kTimeout);
  EXPECT_EQ(events_.back(), "terminate_timeout");
  EXPECT_EQ(recover({RecoveryChoice::kConfirm}, {ProcessWait::kTimeout, ProcessWait::kTimeout}, false),
            RecoveryOutcome::kFailed);
  EXPECT_EQ(recover({RecoveryChoice::kConfirm}, {ProcessWait::kFailed}), RecoveryOutcome::kFailed);
  EXPECT_EQ(recover({RecoveryChoice::kConfirm}, {ProcessWait::kTimeout, ProcessWait::kFailed}),
            RecoveryOutcome::kFailed);
}

TEST_F(InstanceRecoveryTest, TakeOverGivesUpAfterThreeSeconds) {
  instance_.lock_free = false;
  EXPECT_EQ(recover({RecoveryChoice::kConfirm}, {ProcessWait::kExited}), RecoveryOutcome::kFailed);
  EXPECT_EQ(instance_.lock_waits.size(), 30u);
  EXPECT_EQ(instance_.lock_waits.front(), milliseconds(100));
}

TEST(RecoveryIdentity, MatchesOnlyTheSameProgramUserAndSession) {
  const ProcessIdentity self{"C:\\Program Files\\Elvarin\\Elvarin.exe", {1, 5, 0, 0, 0, 0, 0, 5}, 1};
  ProcessIdentity other = self;
  other.image = "c:\\program files\\elvarin\\ELVARIN.EXE";
  EXPECT_TRUE(recovery_identity_matches(other, self));
  other.sid.back() = 6;
  EXPECT_FALSE(recovery_identity_matches(other, self));
  other = self;
  other.session = 2;
  EXPECT_FALSE(recovery_identity_matches(other, self));
  other = self;
  other.image.clear();
  EXPECT_FALSE(recovery_identity_matches(other, other));
}

TEST(RecoveryLog, WritesOnlyTheKnownTokens) {
  elvarin::test_support::TempDir temp;
  RecoveryEventSink sink = configure_recovery_logging(temp.path() / "logs");
  sink("recovery_offered");
  sink("secret token");
  sink("cancelled");
  std::ifstream in(temp.path() / "logs" / "desktop-recovery.jsonl");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "recovery_offered\ncancelled\n");
  std::ofstream(temp.path() / "file") << "x";
  RecoveryEventSink dropped = configure_recovery_logging(temp.path() / "file" / "logs");
  dropped("cancelled");
}

}  // namespace
}  // namespace elvarin::app
