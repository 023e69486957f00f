// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A pass's saves while the window saves its own record: neither the
// window's settings nor its sign-out go back on disk, and the pass's own
// fields are there when its save returns.
#include <gtest/gtest.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "core/config/account_transitions.h"
#include "support/fake_backend/account_store.h"
#include "sync_fixture.h"

namespace elvarin::ui {
namespace {

// The window saves a settings change as the pass's first save begins.
struct SettingCase {
  const char* name;
  // The cache belongs to another account: the pass marks it and erases it.
  bool another_account_cached;
  friend void PrintTo(const SettingCase& c, std::ostream* out) { *out << c.name; }
};

class SyncPassSaveTest : public SyncControllerTest {
 protected:
  // Runs `window_change` on the window's record and saves it as the
  // window does, once, as the pass's first save begins.
  void window_saves_during_the_pass(std::function<void(core::AppConfig&)> window_change) {
    before_pass_save = [this, change = std::move(window_change), done = false]() mutable {
      if (std::exchange(done, true)) return;
      window_saved_after = on_disk_after_pass_saves.size();
      std::lock_guard guard(fence->lock());
      change(config);
      ASSERT_TRUE(save_order->save(save_order->take_place(), config));
    };
  }

  std::size_t window_saved_after = 0;
};

class SyncPassSettingTest : public SyncPassSaveTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(SyncPassSettingTest, AWindowSettingSavedDuringThePassStaysOnDiskWithThePassesFields) {
  if (GetParam().another_account_cached) {
    config.cache_owner_id = "acct-before";
    config.save(config_path());
  }
  window_saves_during_the_pass([](core::AppConfig& window) {
    window.theme = "dark";
    window.app_icon = "night";
    window.meeting_detection_enabled = false;
  });
  controller().start_sync();
  wait_released(1);

  ASSERT_GT(on_disk_after_pass_saves.size(), window_saved_after);
  bool marker_seen = false;
  for (std::size_t i = window_saved_after; i < on_disk_after_pass_saves.size(); ++i) {
    const core::AppConfig& disk = on_disk_after_pass_saves[i];
    SCOPED_TRACE("pass save " + std::to_string(i));
    EXPECT_EQ(disk.theme, "dark");
    EXPECT_EQ(disk.app_icon, "night");
    EXPECT_FALSE(disk.meeting_detection_enabled);
    if (disk.cache_cleanup_pending) {
      // Raised before the erasure: it and the baseline are on disk first.
      marker_seen = true;
      EXPECT_TRUE(disk.sync_baseline_pending);
      EXPECT_FALSE(disk.sync_cursor);
    }
  }
  EXPECT_EQ(marker_seen, GetParam().another_account_cached);
  const core::AppConfig saved = core::AppConfig::load(config_path());
  EXPECT_EQ(saved.theme, "dark");
  EXPECT_EQ(saved.cache_owner_id, std::optional<std::string>(kAccount));
  EXPECT_EQ(saved.auth_email, std::optional<std::string>(fb::AccountStore::kSeededEmail));
  EXPECT_FALSE(saved.cache_cleanup_pending);
  EXPECT_EQ(config.theme, "dark");
  EXPECT_EQ(config.cache_owner_id, std::optional<std::string>(kAccount));
}

INSTANTIATE_TEST_SUITE_P(Passes, SyncPassSettingTest,
                         ::testing::Values(SettingCase{"OfTheCachedAccount", false},
                                           SettingCase{"ThatErasesAnotherAccountsCache", true}),
                         [](const ::testing::TestParamInfo<SettingCase>& info) {
                           return std::string(info.param.name);
                         });

// The window saves a setting once the pass's erasure marker is on disk and
// before the pass lowers it: killed then, the next start must still find
// the erasure and its baseline owed.
TEST_F(SyncPassSaveTest, AWindowSaveDuringThePassesErasureKeepsItsMarkersOnDisk) {
  config.cache_owner_id = "acct-before";
  config.sync_cursor = "cursor-before";
  config.save(config_path());
  std::optional<core::AppConfig> after_window_save;
  before_pass_save = [this, &after_window_save] {
    if (after_window_save || !core::AppConfig::load(config_path()).cache_cleanup_pending) return;
    std::lock_guard guard(fence->lock());
    config.theme = "dark";
    ASSERT_TRUE(save_order->save(save_order->take_place(), config));
    after_window_save = core::AppConfig::load(config_path());
  };
  controller().start_sync();
  wait_released(1);

  ASSERT_TRUE(after_window_save);
  EXPECT_EQ(after_window_save->theme, "dark");
  EXPECT_TRUE(after_window_save->cache_cleanup_pending);
  EXPECT_TRUE(after_window_save->sync_baseline_pending);
  EXPECT_FALSE(after_window_save->sync_cursor);
  // Once the pass's end is the window's, its saves write what it holds.
  config.app_icon = "night";
  ASSERT_TRUE(save_order->save(save_order->take_place(), config));
  const core::AppConfig saved = core::AppConfig::load(config_path());
  EXPECT_EQ(saved.theme, "dark");
  EXPECT_EQ(saved.app_icon, "night");
  EXPECT_FALSE(saved.cache_cleanup_pending);
  EXPECT_EQ(saved.cache_owner_id, std::optional<std::string>(kAccount));
}

TEST_F(SyncPassSaveTest, ASignOutSavedDuringThePassIsNotUndoneOnDisk) {
  window_saves_during_the_pass([](core::AppConfig& window) { core::clear_account_configuration(window, false); });
  controller().start_sync();
  wait_released(1);

  ASSERT_GT(on_disk_after_pass_saves.size(), window_saved_after);
  for (std::size_t i = window_saved_after; i < on_disk_after_pass_saves.size(); ++i) {
    const core::AppConfig& disk = on_disk_after_pass_saves[i];
    SCOPED_TRACE("pass save " + std::to_string(i));
    EXPECT_FALSE(disk.cache_owner_id);
    EXPECT_FALSE(disk.auth_email);
    EXPECT_FALSE(disk.cache_owner_email);
  }
  const core::AppConfig saved = core::AppConfig::load(config_path());
  EXPECT_FALSE(saved.cache_owner_id);
  EXPECT_FALSE(saved.auth_email);
  EXPECT_FALSE(config.cache_owner_id);
  EXPECT_FALSE(config.auth_email);
}

}  // namespace
}  // namespace elvarin::ui
