// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/session/reentrant_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/error.h"

namespace elvarin::api {
namespace {

TEST(ReentrantLockTest, NestsOnOneThreadAndExcludesOthers) {
  ReentrantLock lock;
  lock.lock();
  lock.lock();
  EXPECT_EQ(lock.depth_held_by_current_thread(), 2u);
  bool other_got_it = true;
  std::thread([&] { other_got_it = lock.try_lock(); }).join();
  EXPECT_FALSE(other_got_it);
  lock.unlock();
  lock.unlock();
  EXPECT_FALSE(lock.held_by_current_thread());
  std::thread([&] {
    other_got_it = lock.try_lock();
    if (other_got_it) lock.unlock();
  }).join();
  EXPECT_TRUE(other_got_it);
}

TEST(ReentrantLockTest, WaitReleasesEveryLevelAndRestoresThem) {
  ReentrantLock lock;
  bool ready = false;
  std::size_t depth_after_wait = 0;
  std::atomic<bool> waiting{false};

  std::thread waiter([&] {
    std::lock_guard outer(lock);
    std::lock_guard middle(lock);
    std::lock_guard inner(lock);
    waiting = true;
    lock.wait([&] { return ready; });
    depth_after_wait = lock.depth_held_by_current_thread();
  });
  while (!waiting) std::this_thread::yield();
  {
    // Only reachable when the waiter let go of all three levels.
    std::lock_guard guard(lock);
    ready = true;
    lock.notify_all();
  }
  waiter.join();
  EXPECT_EQ(depth_after_wait, 3u);
  EXPECT_FALSE(lock.held_by_current_thread());
}

TEST(ReentrantLockTest, TimedWaitGivesUpAndKeepsTheLevels) {
  ReentrantLock lock;
  std::lock_guard outer(lock);
  std::lock_guard inner(lock);
  EXPECT_FALSE(lock.wait_until(std::chrono::steady_clock::now(), [] { return false; }));
  EXPECT_EQ(lock.depth_held_by_current_thread(), 2u);
}

TEST(ReentrantLockTest, RefusesUnlockAndWaitFromAThreadThatDoesNotHoldIt) {
  ReentrantLock lock;
  EXPECT_THROW(lock.unlock(), core::RuntimeError);
  EXPECT_THROW(lock.wait(), core::RuntimeError);
}

}  // namespace
}  // namespace elvarin::api
