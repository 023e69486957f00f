// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/sync_decisions.h"

#include <gtest/gtest.h>

namespace elvarin::window_logic {
namespace {

TEST(SyncDecisionsTest, ControlOnlyPasses) {
  struct Row {
    bool signed_out_poll, gate_open, baseline_pending, control_only;
  };
  const Row rows[] =
      {
          {true, true, true, true},    {true, false, true, true},   {true, false, false, true},
          {true, true, false, true},   {false, true, false, false}, {false, true, true, false},
          {false, false, true, false},  // the baseline needs a full pass before the gate can be judged
          {false, false, false, true},
      };
  for (const auto& row : rows) {
    EXPECT_EQ(sync_requires_control_only(row.signed_out_poll, row.gate_open, row.baseline_pending), row.control_only)
        << row.signed_out_poll << row.gate_open << row.baseline_pending;
  }
}

TEST(SyncDecisionsTest, HistoryReloadsOnlyWhenSomethingChangedOrItShows) {
  EXPECT_FALSE(history_needs_refresh_after_sync(0, false, false));
  EXPECT_TRUE(history_needs_refresh_after_sync(1, false, false));
  EXPECT_TRUE(history_needs_refresh_after_sync(0, true, false));
  EXPECT_TRUE(history_needs_refresh_after_sync(0, false, true));
}

}  // namespace
}  // namespace elvarin::window_logic
