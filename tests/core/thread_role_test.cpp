// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/thread_role.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace elvarin::core {
namespace {

// Checks that a thread's role is kept in full inside the process while the name given to the
// operating system is cut to 15 bytes, the Linux limit once the terminating null is counted. One
// test sets a role on a worker and reads it back both ways; the other feeds the cutting function a
// table.
TEST(ThreadRoleTest, FullRoleIsKeptWhileTheOsNameIsCut) {
  std::string role_seen;
  std::string os_name_seen;
  std::string inherited;
  std::thread worker([&] {
    ThreadRole::set_current("elvarin-quit-watchdog");
    role_seen = ThreadRole::current();
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    os_name_seen = name;
    // Started after the role was set, so an empty result shows that a new thread does not take
    // over its creator's role.
    std::thread child([&] { inherited = ThreadRole::current(); });
    child.join();
  });
  // The captured strings are read only after this join, so they need no lock.
  worker.join();

  EXPECT_EQ(role_seen, "elvarin-quit-watchdog");
  EXPECT_EQ(os_name_seen, "elvarin-quit-wa");
  EXPECT_EQ(inherited, "");
  EXPECT_NE(ThreadRole::current(), "elvarin-quit-watchdog");
}

TEST(ThreadRoleTest, OsNameIsAtMostFifteenBytesOnACharacterBoundary) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"sealing-repair", "sealing-repair"},
      {"elvarin-live-mo", "elvarin-live-mo"},  // exactly 15
      {"elvarin-live-monitor", "elvarin-live-mo"},
      {"elvarin-caf\xC3\xA9-x", "elvarin-caf\xC3\xA9-x"},  // 15 bytes with a two-byte letter
      {"elvarin-abcdef\xC3\xA9", "elvarin-abcdef"},        // the letter would straddle byte 15
      {"elvarin-abcde\xE2\x82\xAC", "elvarin-abcde"},      // so would a three-byte sign
  };
  for (const auto& [role, expected] : cases) {
    EXPECT_EQ(ThreadRole::os_name(role), expected) << role;
  }
}

}  // namespace
}  // namespace elvarin::core
