// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/bounded_lane.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "core/thread_role.h"

namespace elvarin::security {
namespace {

using namespace std::chrono_literals;

// A one-shot gate the work waits on, opened by the test.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  // Set by the late hook, after it has stored the value, so a waiter that sees true can read
  // late_value.
  bool late_seen = false;
  std::string late_value;
};

TEST(BoundedLaneTest, LateResultGoesToTheLateHookNeverToTheCaller) {
  BoundedLane lane(-25291);
  // Shared ownership is needed because the work is still blocked on this mutex after run has
  // thrown.
  auto gate = std::make_shared<Gate>();
  bool unsubmitted = false;
  try {
    lane.run(
        "lane-test", 50ms,
        [gate] {
          std::unique_lock lock(gate->mutex);
          // The gate opens only further down, so the 50 ms limit is sure to pass first.
          gate->changed.wait(lock, [&] { return gate->open; });
          return std::string("late secret");
        },
        [gate](std::string& late) {
          std::lock_guard lock(gate->mutex);
          gate->late_value = late;  // a real hook wipes it
          gate->late_seen = true;
          gate->changed.notify_all();
        },
        [&] { unsubmitted = true; });
    FAIL() << "the late call returned";
  } catch (const KeyVaultUnavailable& e) {
    // The number given to the lane's constructor comes back as the status of the timeout error.
    EXPECT_EQ(e.status(), -25291);
  }
  EXPECT_FALSE(unsubmitted);  // it was submitted; it just came back late

  // While stuck, a new call is never submitted: its clean-up runs.
  bool second_unsubmitted = false;
  EXPECT_THROW(lane.run(
                   "lane-test", 10s, [] { return 1; }, [](int&) {}, [&] { second_unsubmitted = true; }),
               KeyVaultUnavailable);
  EXPECT_TRUE(second_unsubmitted);

  {
    std::unique_lock lock(gate->mutex);
    gate->open = true;
    gate->changed.notify_all();
    // The wait releases the mutex, which the work needs to wake up and the hook needs to store its
    // value. Holding it here would block both.
    gate->changed.wait(lock, [&] { return gate->late_seen; });
    EXPECT_EQ(gate->late_value, "late secret");
  }
  // The lane takes work again once the stuck call has ended, so 7 comes back normally.
  EXPECT_TRUE(lane.drain(10s));
  EXPECT_EQ(lane.run("lane-test", 10s, [] { return 7; }), 7);
}

TEST(BoundedLaneTest, WorkRunsOnANamedThreadAndItsFailurePassesUnchanged) {
  BoundedLane lane(-1);
  EXPECT_EQ(lane.run("elvarin-vault", 10s, [] { return core::ThreadRole::current(); }), "elvarin-vault");
  // The return type is spelled out because a lambda that only throws would deduce void.
  EXPECT_THROW(lane.run("elvarin-vault", 10s, []() -> int { throw KeyVaultInteractionRequired(); }),
               KeyVaultInteractionRequired);
  EXPECT_TRUE(lane.drain(0s));
}

}  // namespace
}  // namespace elvarin::security
