// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync/coordinator_snapshot.h"

#include <gtest/gtest.h>

#include "sync_pass_fixture.h"

namespace elvarin::sync {
namespace {

using CoordinatorSnapshotTest = SyncPassTest;

// A null pointer is accepted input and equals a default-built snapshot, so a caller without a
// coordinator needs no branch of its own. The second check pins that default to kUnknown, a value
// distinct from the stages the passes below end in.
TEST_F(CoordinatorSnapshotTest, NoCoordinatorGivesTheEmptySnapshot) {
  EXPECT_EQ(coordinator_snapshot(nullptr), CoordinatorSnapshot{});
  EXPECT_EQ(CoordinatorSnapshot{}.stage, SyncStage::kUnknown);
}

TEST_F(CoordinatorSnapshotTest, ReadsTheProgressOfACompletedPass) {
  seed_meeting(fb::wire_meeting("m-1", "Kickoff"));
  seed_meeting(fb::wire_meeting("m-2", "Review"));
  // The coordinator takes config and collaborators() as constructor arguments, so meetings, owner
  // id and save limits are arranged before this line.
  SyncCoordinator coordinator(*client, *store, *styles, config, collaborators());
  coordinator.sync_all();
  EXPECT_EQ(coordinator_snapshot(&coordinator),
            (CoordinatorSnapshot{SyncStage::kBaselineCommit, 1, 2, true, false, false, false}));
}

// The stage a failure happened in, and the marker still set.
TEST_F(CoordinatorSnapshotTest, ReadsTheStageOfAFailedPass) {
  config.cache_owner_id = kAccount;
  saves_before_failure = 3;  // the two boundary saves and the baseline marker pass, the policy's fails
  SyncCoordinator coordinator(*client, *store, *styles, config, collaborators());
  // The fourth save throws out of sync_all, yet the coordinator stays readable and keeps kPolicy
  // as the stage it stopped in.
  EXPECT_THROW(coordinator.sync_all(), core::OSError);
  EXPECT_EQ(coordinator_snapshot(&coordinator),
            (CoordinatorSnapshot{SyncStage::kPolicy, 0, 0, false, false, false, true}));
}

TEST_F(CoordinatorSnapshotTest, ReadsAControlOnlyPass) {
  SyncCollaborators c = collaborators();
  c.control_only = true;
  // With control_only set the pass ends at kDeviceControl with both counts at 0, never reaching
  // the baseline commit.
  SyncCoordinator coordinator(*client, *store, *styles, config, std::move(c));
  coordinator.sync_all();
  EXPECT_EQ(coordinator_snapshot(&coordinator),
            (CoordinatorSnapshot{SyncStage::kDeviceControl, 0, 0, false, false, true, false}));
}

}  // namespace
}  // namespace elvarin::sync
