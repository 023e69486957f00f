// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/bounded_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/thread_role.h"

namespace elvarin::core {
namespace {

using namespace std::chrono_literals;

// Holds a body until released; shared with the body, never borrowed.
struct Gate {
  std::promise<void> opened;
  // Has to stay below the promise, since members are initialised in declaration order and this one
  // takes its future from it.
  std::shared_future<void> open = opened.get_future().share();
  // Set after the wait, so a test can tell a body that ran to its end from one still held.
  std::atomic<bool> body_ended{false};
};

// Asks the system rather than ThreadRole, so the two can be compared. The buffer starts zeroed, so
// a failed call gives an empty string.
std::string os_name_of_this_thread() {
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

struct RoleCase {
  const char* name;
  std::string role;
  bool named;
};
void PrintTo(const RoleCase& c, std::ostream* out) { *out << c.name; }

class BoundedThreadRoleTest : public ::testing::TestWithParam<RoleCase> {};

TEST_P(BoundedThreadRoleTest, TheThreadCarriesItsRoleOrKeepsTheNameItWasBornWith) {
  const RoleCase& c = GetParam();
  // On Linux a new thread inherits its creator's name, so the starter gets a known one for the
  // unnamed case to find.
  ThreadRole::set_current("elvarin-starter");
  // Shared with the body, because a failed wait leaves the test while the thread may still be
  // about to write.
  auto seen = std::make_shared<std::pair<std::string, std::string>>();
  BoundedThread thread(c.role, [seen] { *seen = {ThreadRole::current(), os_name_of_this_thread()}; });
  ASSERT_TRUE(thread.wait_for(10s));
  if (c.named) {
    EXPECT_EQ(seen->first, c.role);
    // Linux keeps at most 15 characters of a thread name and "elvarin-live-monitor" has 20, so the
    // expectation goes through os_name instead of the plain role.
    EXPECT_EQ(seen->second, ThreadRole::os_name(c.role));
  } else {
    // Unlike the system name, the role does not pass from the starter to the new thread.
    EXPECT_EQ(seen->first, "");
    EXPECT_EQ(seen->second, ThreadRole::os_name("elvarin-starter"));
  }
}

INSTANTIATE_TEST_SUITE_P(Roles, BoundedThreadRoleTest,
                         ::testing::Values(RoleCase{"Named", "elvarin-live-monitor", true},
                                           RoleCase{"Unnamed", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoundedThreadTest, AThreadPastItsBoundIsLeftRunningAndFinishesOnItsOwn) {
  auto gate = std::make_shared<Gate>();
  // Declared outside the block so that the thread can still be observed after its BoundedThread is
  // gone.
  std::shared_ptr<const BoundedThread::Completion> completion;
  {
    BoundedThread thread("elvarin-test-stuck", [gate] {
      gate->open.wait();
      gate->body_ended = true;
    });
    EXPECT_TRUE(thread.started());
    EXPECT_FALSE(thread.wait_for(0s));
    // A deadline already past and a negative duration must report "not finished" just as a zero
    // wait does.
    EXPECT_FALSE(thread.wait_until(BoundedThread::Clock::now() - 1s));
    EXPECT_FALSE(thread.wait_for(-5s));
    EXPECT_FALSE(thread.finished());
    completion = thread.completion();
    // Leaving the scope must not wait for the body.
  }
  EXPECT_FALSE(completion->finished());
  // The gate opens only after the scope has ended, so a destructor that waited for the body would
  // hang here.
  gate->opened.set_value();
  EXPECT_TRUE(completion->wait_for(60s));
  EXPECT_TRUE(gate->body_ended);
}

// Captured by the body: on its destruction, notes whether the thread
// already counted as finished.
struct Probe {
  struct Seen {
    std::shared_ptr<const BoundedThread::Completion> completion;
    std::atomic<int> destroyed{0};
    std::atomic<bool> finished_before_destruction{false};
  };
  explicit Probe(std::shared_ptr<Seen> s) : seen(std::move(s)) {}
  // Leaves the source empty, so the destructors of moved-from probes return early and only the
  // last holder is counted.
  Probe(Probe&& other) noexcept : seen(std::move(other.seen)) {}
  ~Probe() {
    if (!seen) return;
    if (seen->completion && seen->completion->finished()) seen->finished_before_destruction = true;
    ++seen->destroyed;
  }
  std::shared_ptr<Seen> seen;
};

TEST(BoundedThreadTest, WhatTheBodyHoldsIsGoneBeforeItCountsAsFinished) {
  auto seen = std::make_shared<Probe::Seen>();
  auto gate = std::make_shared<Gate>();
  BoundedThread thread("elvarin-test-holder", [probe = Probe(seen), gate] { gate->open.wait(); });
  // Stored while the gate still holds the body, so the probe's destructor finds it when the body
  // is destroyed later.
  seen->completion = thread.completion();
  gate->opened.set_value();
  ASSERT_TRUE(thread.wait_for(60s));
  EXPECT_EQ(seen->destroyed, 1);
  EXPECT_FALSE(seen->finished_before_destruction);
}

TEST(BoundedThreadTest, AThrowingBodyFinishesQuietly) {
  // An exception that leaves a std::thread's function ends the whole process, so getting past this
  // wait shows that it was caught inside.
  BoundedThread thread("elvarin-test-throws", [] { throw std::runtime_error("body failed"); });
  EXPECT_TRUE(thread.wait_for(60s));
  EXPECT_TRUE(thread.finished());
}

TEST(BoundedThreadTest, ANeverStartedThreadHasNothingToWaitFor) {
  BoundedThread none;
  EXPECT_FALSE(none.started());
  EXPECT_TRUE(none.finished());
  EXPECT_TRUE(none.wait_for(0s));
  EXPECT_EQ(none.completion(), nullptr);
}

TEST(BoundedThreadTest, AssigningOverAnUnfinishedThreadLeavesItRunning) {
  auto first_gate = std::make_shared<Gate>();
  BoundedThread thread("elvarin-test-first", [first_gate] {
    first_gate->open.wait();
    first_gate->body_ended = true;
  });
  const auto first = thread.completion();
  auto second_ran = std::make_shared<std::atomic<bool>>(false);
  // The first body is still held by its gate, so an assignment that joined the old thread would
  // never return.
  thread = BoundedThread("elvarin-test-second", [second_ran] { *second_ran = true; });
  ASSERT_TRUE(thread.wait_for(60s));
  EXPECT_TRUE(*second_ran);
  EXPECT_FALSE(first->finished());
  first_gate->opened.set_value();
  EXPECT_TRUE(first->wait_for(60s));
  EXPECT_TRUE(first_gate->body_ended);

  BoundedThread moved = std::move(thread);
  // A moved-from object reports itself as never started, while the new one takes over the finished
  // thread.
  EXPECT_FALSE(thread.started());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(moved.finished());
}

}  // namespace
}  // namespace elvarin::core
