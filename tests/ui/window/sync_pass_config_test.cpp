// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The pass's copy of the configuration and how its changes reach the
// window's record.
#include "ui/window/sync/sync_pass_config.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "core/config/account_transitions.h"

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

// What the pass's save writes over the window's record as last saved: the
// pass changes its copy, the window's saved record moves meanwhile, and the
// record written must hold both where they do not cross an account boundary.
struct MergeCase {
  const char* name;
  std::function<void(core::AppConfig&)> pass_changes;
  std::function<void(core::AppConfig&)> window_saved;
  std::function<void(core::AppConfig&)> expected;  // applied to what the window saved
  friend void PrintTo(const MergeCase& c, std::ostream* out) { *out << c.name; }
};

class SyncPassMergeTest : public SyncPassConfigTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(SyncPassMergeTest, ThePassSaveKeepsWhatTheWindowSavedMeanwhile) {
  const MergeCase& c = GetParam();
  SyncPassConfig pass(window, lock);
  c.pass_changes(pass.pass());
  core::AppConfig saved = window;
  c.window_saved(saved);
  core::AppConfig expected = saved;
  c.expected(expected);
  // The window's record is as it saved it.
  EXPECT_EQ(pass.merged_over(&saved, saved), expected);
}

const auto nothing = [](core::AppConfig&) {};

INSTANTIATE_TEST_SUITE_P(
    Merges, SyncPassMergeTest,
    ::testing::Values(MergeCase{"AWindowSettingStaysAndThePassesFieldsJoin",
                                [](core::AppConfig& c) {
                                  c.sync_cursor = "c-2";
                                  c.auth_email = "ada@example.com";
                                },
                                [](core::AppConfig& c) {
                                  c.theme = "dark";
                                  c.app_icon = "night";
                                  c.meeting_detection_enabled = false;
                                },
                                [](core::AppConfig& c) {
                                  c.sync_cursor = "c-2";
                                  c.auth_email = "ada@example.com";
                                }},
                      // In its own save the pass's change wins: a marker it raised before
                      // erasing is on disk when the save returns.
                      MergeCase{"ThePassesMarkersWinOverTheWindowsSameField",
                                [](core::AppConfig& c) {
                                  c.sync_cursor.reset();
                                  c.sync_baseline_pending = true;
                                  c.language = "de";
                                },
                                [](core::AppConfig& c) {
                                  c.sync_cursor = "c-window";
                                  c.language = "fr";
                                },
                                [](core::AppConfig& c) {
                                  c.sync_cursor.reset();
                                  c.sync_baseline_pending = true;
                                  c.language = "de";
                                }},
                      MergeCase{"AFieldThePassLeftAloneFollowsTheWindow", nothing,
                                [](core::AppConfig& c) { c.sync_cursor = "c-window"; }, nothing},
                      // The window crossed an account boundary: the pass spoke for the
                      // account it left, so nothing of it undoes the sign-out.
                      MergeCase{"ASignOutSavedMeanwhileStands",
                                [](core::AppConfig& c) {
                                  c.sync_cursor = "c-2";
                                  c.auth_email = "ada@example.com";
                                  c.organization_name = "Northwind";
                                },
                                [](core::AppConfig& c) { core::clear_account_configuration(c, false); }, nothing},
                      MergeCase{"AnAccountSwitchKeepsThePassesErasureMarkers",
                                [](core::AppConfig& c) {
                                  core::mark_cache_cleanup_pending(c);
                                  c.sync_cursor.reset();
                                  c.sync_baseline_pending = true;
                                },
                                [](core::AppConfig& c) {
                                  c.cache_owner_id = "acct-2";
                                  c.sync_cursor = "c-acct-2";
                                },
                                [](core::AppConfig& c) {
                                  c.cache_cleanup_pending = true;
                                  c.sync_baseline_pending = true;
                                  c.sync_cursor.reset();
                                }},
                      MergeCase{"AMovedServiceKeepsItsOwnRecord", [](core::AppConfig& c) { c.sync_cursor = "c-2"; },
                                [](core::AppConfig& c) { c.server_url = "https://other.example.test"; }, nothing}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

TEST_F(SyncPassConfigTest, ThePassSaveWritesItsCopyWhenTheWindowSavedNothingAndNeverOverAMovedBinding) {
  SyncPassConfig pass(window, lock);
  pass.pass().sync_cursor = "c-2";
  EXPECT_EQ(pass.merged_over(nullptr, window), pass.pass());

  // The window signed out but has not saved yet: its save, on its way, is
  // not undone by a pass save landing first, whether or not the pass
  // adopted the binding.
  const core::AppConfig saved = window;
  {
    std::lock_guard guard(lock);
    window.cache_owner_id.reset();
  }
  EXPECT_EQ(pass.merged_over(&saved, window), saved);
  SyncPassLock pass_lock(lock, window, pass);
  pass_lock.lock();
  pass_lock.unlock();
  {
    std::lock_guard guard(lock);
    window.cache_owner_id = "acct-1";  // and back, before either saved
  }
  EXPECT_EQ(pass.merged_over(&saved, window), saved);
}

}  // namespace
}  // namespace elvarin::ui
