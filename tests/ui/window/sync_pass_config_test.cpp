// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The pass's copy of the configuration and how its changes reach the
// window's record.
#include "ui/window/sync/sync_pass_config.h"

#include <gtest/gtest.h>

#include <mutex>

namespace elvarin::ui {
namespace {

class SyncPassConfigTest : public ::testing::Test {
 protected:
  SyncPassConfigTest() {
    window.cache_owner_id = "acct-1";
    window.server_url = "https://api.example.test";
    window.sync_cursor = "c-1";
  }
  core::AppConfig window;
  std::recursive_mutex lock;
};

TEST_F(SyncPassConfigTest, ThePassesChangesReachTheWindowUnlessTheWindowChangedTheSameField) {
  SyncPassConfig pass(window, lock);
  pass.pass().sync_cursor = "c-2";
  pass.pass().organization_allow_export = false;
  pass.pass().language = "de";
  // Changed by the window while the pass ran.
  window.theme = "dark";
  window.language = "fr";

  EXPECT_TRUE(pass.apply_to(window));
  EXPECT_EQ(window.sync_cursor, std::optional<std::string>("c-2"));
  EXPECT_EQ(window.organization_allow_export, std::optional<bool>(false));
  EXPECT_EQ(window.theme, "dark");
  EXPECT_EQ(window.language, std::optional<std::string>("fr"));
  // Applying again changes nothing more.
  EXPECT_FALSE(pass.apply_to(window));
}

TEST_F(SyncPassConfigTest, AWindowAccountChangeUnderTheLockReachesThePassOnItsNextLock) {
  SyncPassConfig pass(window, lock);
  SyncPassLock pass_lock(lock, window, pass);
  {
    std::lock_guard guard(lock);
    window.cache_owner_id.reset();  // a sign-out during the pass
    window.cache_cleanup_pending = true;
  }
  pass.pass().sync_cursor = "c-2";
  pass_lock.lock();
  pass_lock.lock();  // re-entrant
  pass_lock.unlock();
  pass_lock.unlock();
  EXPECT_FALSE(pass.pass().cache_owner_id);
  EXPECT_TRUE(pass.pass().cache_cleanup_pending);
  // The pass's own fields stay its own, but none reaches the window now.
  EXPECT_EQ(pass.pass().sync_cursor, std::optional<std::string>("c-2"));
  EXPECT_FALSE(pass.apply_to(window));
  EXPECT_EQ(window.sync_cursor, std::optional<std::string>("c-1"));
}

}  // namespace
}  // namespace elvarin::ui
