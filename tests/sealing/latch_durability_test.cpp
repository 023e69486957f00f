// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The latch's storage under failure: a step that fails, a process that dies
// at each durable step, the sharing retry, and a second process holding the
// lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "latch_fixture.h"
#include "support/child_process.h"
#include "support/raised.h"

namespace elvarin::sealing {
namespace {

using test_support::raised;

std::string step_name(LatchStep step) {
  switch (step) {
    case LatchStep::kLock:
      return "lock";
    case LatchStep::kCreate:
      return "create";
    case LatchStep::kWrite:
      return "write";
    case LatchStep::kFileSync:
      return "file_sync";
    case LatchStep::kReplace:
      return "replace";
    case LatchStep::kUnlink:
      return "unlink";
    case LatchStep::kFolderSync:
      return "folder_sync";
  }
  return "?";
}

using LatchDurabilityTest = LatchFolderTest;

// Each durable step of a refresh that raises sealing to sealed, as a child
// dying there leaves it: a fresh process never reads a lower floor, content
// stays blocked while the outcome is unresolved, and the next refresh ends
// at sealed with nothing left over.
TEST_F(LatchDurabilityTest, AProcessDyingAtAnyDurableStepNeverLowersTheFloor) {
  fresh()->refresh(kAccount, answering(body("sealing")));
  std::vector<std::string> steps;
  {
    // Count the steps of one such refresh on a copy of the folder.
    test_support::TempDir other;
    const auto copy = other.path() / "latch";
    std::filesystem::copy(folder(), copy);
    AccountModeLatch counting(
        copy,
        {[&](LatchStep step, std::string_view suffix) { steps.push_back(step_name(step) + std::string(suffix)); }, {}});
    counting.refresh(kAccount, answering(body("sealed")));
  }
  ASSERT_GT(steps.size(), 10u);
  const std::string sealing_record = text(".json").value();
  const std::string sealing_evidence = text(".seal").value();

  for (std::size_t crash_at = 0; crash_at < steps.size(); ++crash_at) {
    SCOPED_TRACE("dies before step " + std::to_string(crash_at) + " " + steps[crash_at]);
    write(".json", sealing_record);
    write(".seal", sealing_evidence);
    std::filesystem::remove(file(".reservation"));
    const int status = test_support::run_in_child([&] {
      std::size_t seen = 0;
      AccountModeLatch dying(folder(), {[&](LatchStep, std::string_view) {
                                          if (seen++ == crash_at) ::_exit(7);
                                        },
                                        {}});
      dying.refresh(kAccount, answering(body("sealed")));
      return 0;
    });
    ASSERT_EQ(status, 7);

    auto after = fresh();
    const LatchState state = after->state(kAccount);
    if (exists(".reservation")) {
      // Pending, or corrupt while the evidence is ahead of the record.
      EXPECT_EQ(state.mode, ContentMode::SEALED);
      EXPECT_TRUE(state.issue == IntegrityReason::OBSERVATION_PENDING || state.issue == IntegrityReason::CORRUPT_LATCH);
    } else {
      EXPECT_TRUE(state == LatchState{ContentMode::SEALING} || state == LatchState{ContentMode::SEALED});
    }
    const auto floor = fresh()->durable_floor(kAccount);
    ASSERT_TRUE(floor);
    EXPECT_GE(*floor, ContentMode::SEALING);

    EXPECT_EQ(after->refresh(kAccount, answering(body("sealed"))), LatchState{ContentMode::SEALED});
    EXPECT_EQ(text(".json"), line("sealed"));
    EXPECT_EQ(text(".seal"), line("sealing") + "\n" + line("sealed") + "\n");
    for (const char* suffix : {".reservation", ".pending", ".seal.tmp"}) EXPECT_FALSE(exists(suffix)) << suffix;
  }
}

TEST_F(LatchDurabilityTest, AFailingStepIsAStorageFailureAndASealedAnswerIsPublishedLater) {
  struct Case {
    LatchStep step;
    std::string_view suffix;
  };
  for (const Case& c :
       {Case{LatchStep::kReplace, ".json"}, Case{LatchStep::kReplace, ".seal"}, Case{LatchStep::kUnlink, ".pending"},
        Case{LatchStep::kFileSync, ".pending"}, Case{LatchStep::kWrite, ".seal.tmp"},
        Case{LatchStep::kCreate, ".seal.tmp"}, Case{LatchStep::kUnlink, ".reservation"}}) {
    SCOPED_TRACE(step_name(c.step) + std::string(c.suffix));
    std::filesystem::remove_all(folder());
    bool failing = false;
    AccountModeLatch latch(folder(), {[&](LatchStep step, std::string_view suffix) {
                                        if (failing && step == c.step && suffix == c.suffix)
                                          throw core::OSError("injected", EIO);
                                      },
                                      {}});
    latch.state(kAccount);
    failing = true;
    const auto refusal = raised<IntegrityRefusal>([&] { latch.refresh(kAccount, answering(body("sealed"))); });
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->reason(), IntegrityReason::STORAGE_FAILURE);
    EXPECT_EQ(refusal->message(), "storage_failure");
    EXPECT_EQ(latch.state(kAccount), (LatchState{ContentMode::SEALED, IntegrityReason::STORAGE_FAILURE}));
    // The server's sealed answer binds the process even though it is not on disk.
    EXPECT_EQ(latch.durable_floor(kAccount), ContentMode::SEALED);

    failing = false;
    EXPECT_EQ(latch.state(kAccount), LatchState{ContentMode::SEALED});  // retried and published
    EXPECT_EQ(text(".json"), line("sealed"));
    EXPECT_EQ(fresh()->state(kAccount), LatchState{ContentMode::SEALED});
  }
}

TEST_F(LatchDurabilityTest, AFailedLockIsAStorageFailureThatStaysForTheProcess) {
  bool failing = true;
  AccountModeLatch latch(folder(), {[&](LatchStep step, std::string_view) {
                                      if (failing && step == LatchStep::kLock) throw core::OSError("injected", ENOLCK);
                                    },
                                    {}});
  const LatchState failed{ContentMode::SEALED, IntegrityReason::STORAGE_FAILURE};
  EXPECT_EQ(latch.state(kAccount), failed);
  const auto refusal = raised<IntegrityRefusal>([&] { latch.refresh(kAccount, answering(body("plaintext"))); });
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->reason(), IntegrityReason::STORAGE_FAILURE);
  failing = false;
  // Nothing on disk proves the answer again, so the failure is sticky.
  EXPECT_EQ(latch.state(kAccount), failed);
  EXPECT_EQ(fresh()->state(kAccount), LatchState{ContentMode::PLAINTEXT});
}

TEST_F(LatchDurabilityTest, TheSharingRetryCoversAccessDeniedOnly) {
  struct Case {
    const char* name;
    int error;
    int failures;
    bool succeeds;
    std::vector<std::chrono::milliseconds> waits;
  };
  using std::chrono::milliseconds;
  const std::vector<Case> cases = {
      {"EACCES three times", EACCES, 3, true, {milliseconds(10), milliseconds(20), milliseconds(40)}},
      {"EPERM once", EPERM, 1, true, {milliseconds(10)}},
      {"EACCES four times", EACCES, 4, false, {milliseconds(10), milliseconds(20), milliseconds(40)}},
      {"EIO once", EIO, 1, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder());
    int failures = 0;
    std::vector<milliseconds> waits;
    AccountModeLatch latch(folder(), {[&](LatchStep step, std::string_view suffix) {
                                        if (step == LatchStep::kReplace && suffix == ".json" && failures < c.failures) {
                                          ++failures;
                                          throw core::OSError("injected", c.error);
                                        }
                                      },
                                      [&](milliseconds wait) { waits.push_back(wait); }});
    if (c.succeeds) {
      EXPECT_EQ(latch.refresh(kAccount, answering(body("sealing"))), LatchState{ContentMode::SEALING});
    } else {
      EXPECT_THROW(latch.refresh(kAccount, answering(body("sealing"))), IntegrityRefusal);
    }
    EXPECT_EQ(waits, c.waits);
  }
}

// A second process inside the latch holds the flock: this process can
// neither take the lock nor read its half-published files.
TEST_F(LatchDurabilityTest, ASecondProcessInTheLatchHoldsTheFileLock) {
  fresh()->state(kAccount);
  int inside[2];
  int release[2];
  ASSERT_EQ(::pipe(inside), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = test_support::start_child([&] {
    AccountModeLatch other(folder(), {[&](LatchStep step, std::string_view suffix) {
                                        // Stop after the evidence replace, before the record's.
                                        if (step == LatchStep::kReplace && suffix == ".json") {
                                          char byte = 1;
                                          if (::write(inside[1], &byte, 1) != 1) ::_exit(3);
                                          if (::read(release[0], &byte, 1) != 1) ::_exit(4);
                                        }
                                      },
                                      {}});
    other.refresh(kAccount, answering(body("sealing")));
    return 0;
  });
  ASSERT_GT(child, 0);
  char byte = 0;
  ASSERT_EQ(::read(inside[0], &byte, 1), 1);

  const int probe = ::open(file(".lock").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  ::close(probe);

  // A read waits for the child's section to end and sees its whole publication.
  LatchState seen;
  auto latch = fresh();
  std::thread reader([&] { seen = latch->state(kAccount); });
  ASSERT_EQ(::write(release[1], &byte, 1), 1);
  reader.join();
  EXPECT_EQ(test_support::wait_child(child), 0);
  EXPECT_EQ(seen, LatchState{ContentMode::SEALING});
  for (int fd : {inside[0], inside[1], release[0], release[1]}) ::close(fd);
}

}  // namespace
}  // namespace elvarin::sealing
