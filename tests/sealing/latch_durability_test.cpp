// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The latch's storage under failure: a step that fails, a process that dies
// at each durable step, the sharing retry, and a second process holding the
// lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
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

// A full disk while reserving fails the refresh and refuses content
// meanwhile, but it is no damage: once the disk has room the next refresh
// settles. What the process had proven before still bounds it.
TEST_F(LatchDurabilityTest, AStorageFailureIsRetriedByTheNextRefresh) {
  int failures = 0;
  AccountModeLatch latch(folder(), {[&](LatchStep step, std::string_view suffix) {
                                      if (failures > 0 && step == LatchStep::kCreate && suffix == ".reservation") {
                                        --failures;
                                        throw core::OSError("injected", ENOSPC);
                                      }
                                    },
                                    {}});
  const auto refusal_of = [](const std::function<void()>& call) {
    const auto refusal = raised<IntegrityRefusal>(call);
    return refusal ? std::optional(refusal->reason()) : std::nullopt;
  };
  ASSERT_EQ(latch.refresh(kAccount, answering(body("sealing"))), LatchState{ContentMode::SEALING});

  failures = 1;
  EXPECT_EQ(refusal_of([&] { latch.refresh(kAccount, answering(body("sealed"))); }), IntegrityReason::STORAGE_FAILURE);
  EXPECT_FALSE(exists(".reservation"));
  EXPECT_EQ(refusal_of([&] { latch.check_content(kAccount, ContentProjection::NOTES, "sealed", "read"); }),
            IntegrityReason::STORAGE_FAILURE);
  EXPECT_EQ(latch.state(kAccount), (LatchState{ContentMode::SEALED, IntegrityReason::STORAGE_FAILURE}));

  EXPECT_EQ(latch.refresh(kAccount, answering(body("sealed"))), LatchState{ContentMode::SEALED});
  EXPECT_EQ(latch.check_content(kAccount, ContentProjection::NOTES, "sealed", "read"), LatchState{ContentMode::SEALED});
  EXPECT_EQ(text(".json"), line("sealed"));

  // Files that went back behind the failure are still a regression.
  failures = 1;
  EXPECT_EQ(refusal_of([&] { latch.refresh(kAccount, answering(body("sealed"))); }), IntegrityReason::STORAGE_FAILURE);
  std::filesystem::remove(file(".json"));
  std::filesystem::remove(file(".seal"));
  EXPECT_EQ(refusal_of([&] { latch.refresh(kAccount, answering(body("plaintext"))); }), IntegrityReason::CORRUPT_LATCH);
}

// Another process holding the ".lock" file: the latch tries ten times a
// second apart without holding the process's latch lock between tries, so
// a memory-only read goes on meanwhile; a lock still held after the tenth
// try is a storage failure. Each case runs in a child that an alarm ends,
// since a lock taken by waiting would hold it for ever.
TEST_F(LatchDurabilityTest, ALockHeldElsewhereIsTriedTenTimesThenAStorageFailure) {
  using std::chrono::milliseconds;
  fresh()->refresh(kAccount, answering(body("sealing")));
  struct Case {
    const char* name;
    std::size_t released_after;  // waits before the holder lets go; 0: never
    LatchState state;
    std::size_t waits;
  };
  for (const Case& c :
       {Case{"released after three waits", 3, LatchState{ContentMode::SEALING}, 3},
        Case{"never released", 0, LatchState{ContentMode::SEALED, IntegrityReason::STORAGE_FAILURE}, 9}}) {
    SCOPED_TRACE(c.name);
    const int holder = ::open(file(".lock").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const int status = test_support::run_in_child([&] {
      ::alarm(60);
      std::vector<milliseconds> waits;
      std::optional<ContentMode> floor_meanwhile;
      AccountModeLatch* latch = nullptr;
      AccountModeLatch waiting(folder(),
                               {{}, [&](milliseconds wait) {
                                  waits.push_back(wait);
                                  if (waits.size() == 1) {
                                    std::thread reader([&] { floor_meanwhile = latch->durable_floor(kAccount); });
                                    reader.join();
                                  }
                                  // The inherited descriptor shares the holder's lock.
                                  if (waits.size() == c.released_after) ::flock(holder, LOCK_UN);
                                }});
      latch = &waiting;
      if (waiting.state(kAccount) != c.state) return 1;
      if (waits != std::vector<milliseconds>(c.waits, milliseconds(1000))) return 2;
      if (floor_meanwhile != ContentMode::SEALING) return 3;
      return 0;
    });
    EXPECT_EQ(status, 0);
    ::close(holder);
  }
}

// A FIFO, a folder or a link where the ".lock" file belongs: every locked
// operation refuses at once as a storage failure instead of waiting on it.
TEST_F(LatchDurabilityTest, AnythingButARegularFileAtTheLockIsAStorageFailure) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    bool reader;  // a FIFO that another process has open for reading
  };
  const auto fifo = [](const std::filesystem::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); };
  for (const Case& c : {Case{"fifo", fifo, false}, Case{"fifo with a reader", fifo, true},
                        Case{"folder", [](const auto& at) { std::filesystem::create_directory(at); }, false},
                        Case{"link",
                             [this](const auto& at) {
                               write(".other", "");
                               std::filesystem::create_symlink(file(".other"), at);
                             },
                             false}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    c.make(file(".lock"));
    const int reader = c.reader ? ::open(file(".lock").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    const int status = test_support::run_in_child([&] {
      ::alarm(60);
      AccountModeLatch latch(folder());
      if (latch.state(kAccount) != LatchState{ContentMode::SEALED, IntegrityReason::STORAGE_FAILURE}) return 1;
      try {
        latch.check_content(kAccount, ContentProjection::NOTES, "plaintext", "read");
        return 2;
      } catch (const IntegrityRefusal& refusal) {
        return refusal.reason() == IntegrityReason::STORAGE_FAILURE ? 0 : 3;
      }
    });
    EXPECT_EQ(status, 0);
    if (reader >= 0) ::close(reader);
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
