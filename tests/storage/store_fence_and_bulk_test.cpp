// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store_test_support.h"

namespace elvarin::storage {
namespace {

class FenceTest : public ::testing::Test {
 protected:
  StoreFixture fixture_;
  std::unique_ptr<EncryptedMeetingStore> store_ = fixture_.open();
};

TEST_F(FenceTest, OnlyUnfencedSavesCountAsLocalEdits) {
  store_->save(make_meeting("m1"));
  store_->save(make_meeting("m1"));
  EXPECT_EQ(store_->local_generation_snapshot(), (LocalGenerations{{"m1", 2}}));
  store_->save_many(meetings_from(std::vector<core::Meeting>{make_meeting("m2")}));
  EXPECT_TRUE(store_->save_fenced(make_meeting("m3"), {}));
  store_->set_flagged("m1", true);
  store_->delete_meeting("m2");
  EXPECT_EQ(store_->local_generation_snapshot(), (LocalGenerations{{"m1", 2}}));
}

TEST_F(FenceTest, ALocalSaveAfterTheSnapshotWins) {
  store_->save(make_meeting("m1", "2026-03-01T10:00:00Z", "local v1"));
  const LocalGenerations fence = store_->local_generation_snapshot();
  store_->save(make_meeting("m1", "2026-03-01T10:00:00Z", "local v2"));
  EXPECT_FALSE(store_->save_fenced(make_meeting("m1", "2026-03-01T10:00:00Z", "from sync"), fence));
  EXPECT_EQ(store_->get("m1")->title, "local v2");
  // Against a current snapshot the sync write lands.
  EXPECT_TRUE(store_->save_fenced(make_meeting("m1", "2026-03-01T10:00:00Z", "from sync"),
                                  store_->local_generation_snapshot()));
  EXPECT_EQ(store_->get("m1")->title, "from sync");
}

TEST_F(FenceTest, NeverSavedLocallySucceedsAgainstAnEmptySnapshot) {
  EXPECT_TRUE(store_->save_fenced(make_meeting("m1"), {}));
  // A fence value for an id never saved here refuses it (0 differs from 1).
  EXPECT_FALSE(store_->save_fenced(make_meeting("m2"), LocalGenerations{{"m2", 1}}));
  EXPECT_EQ(store_->get("m2"), std::nullopt);
}

TEST_F(FenceTest, RefusedRowLeavesTheRestOfItsChunkWritten) {
  store_->save(make_meeting("b", "2026-03-01T10:00:00Z", "local"));
  const std::vector<core::Meeting> page{make_meeting("a"), make_meeting("b", "2026-03-01T10:00:00Z", "remote"),
                                        make_meeting("c")};
  EXPECT_EQ(store_->save_many_fenced(meetings_from(page), {}), std::vector<std::string>{"b"});
  EXPECT_EQ(store_->get("b")->title, "local");
  EXPECT_TRUE(store_->get("a"));
  EXPECT_TRUE(store_->get("c"));
  EXPECT_TRUE(store_->save_many_fenced(meetings_from(page), store_->local_generation_snapshot()).empty());
  EXPECT_EQ(store_->get("b")->title, "remote");
}

TEST_F(FenceTest, PruneRetainsLocallyEditedAbsentMeetings) {
  for (std::string id : {"keep", "gone", "edited"}) EXPECT_TRUE(store_->save_fenced(make_meeting(id), {}));
  const LocalGenerations fence = store_->local_generation_snapshot();
  store_->save(make_meeting("edited"));
  const PruneResult result = store_->prune_missing_meetings_if_generation_matches({"keep"}, fence);
  EXPECT_EQ(result.deleted, std::vector<std::string>{"gone"});
  EXPECT_EQ(result.retained, std::vector<std::string>{"edited"});
  EXPECT_EQ(store_->meeting_ids(), (std::vector<std::string>{"edited", "keep"}));
}

// The lazy source is asked for each next meeting with nothing locked, so it
// can watch what earlier chunks committed.
class BulkWriteTest : public FenceTest {
 protected:
  std::int64_t committed() { return count_rows(fixture_.db(), "SELECT COUNT(*) FROM meetings"); }

  // Records the committed row count each time the source is asked for more.
  std::vector<std::int64_t> save_watching(std::vector<core::Meeting> meetings) {
    std::vector<std::int64_t> seen;
    std::size_t next = 0;
    store_->save_many([&]() -> std::optional<core::Meeting> {
      seen.push_back(committed());
      if (next == meetings.size()) return std::nullopt;
      return meetings[next++];
    });
    return seen;
  }
};

TEST_F(BulkWriteTest, TwoHundredFiftyMeetingsCommitAsOneHundredOneHundredAndFifty) {
  std::vector<core::Meeting> meetings;
  for (int i = 0; i < 250; ++i) meetings.push_back(make_meeting(fmt::format("m{:03}", i)));
  const std::vector<std::int64_t> seen = save_watching(meetings);
  ASSERT_EQ(seen.size(), 251u);
  EXPECT_EQ(seen[99], 0);     // asked for the 100th: nothing committed yet
  EXPECT_EQ(seen[100], 100);  // the first chunk committed as soon as it held 100
  EXPECT_EQ(seen[199], 100);
  EXPECT_EQ(seen[200], 200);
  EXPECT_EQ(seen[250], 200);  // the last 50 commit after the source ends
  EXPECT_EQ(committed(), 250);
  EXPECT_TRUE(store_->local_generation_snapshot().empty());
}

core::Meeting large_meeting(std::string id, std::size_t text_bytes) {
  core::Meeting meeting = make_meeting(std::move(id));
  meeting.transcript.segments.front().text = std::string(text_bytes, 'x');
  return meeting;
}

TEST_F(BulkWriteTest, CiphertextAboveEightMebibytesIsCommittedAlone) {
  const std::size_t mib = 1024 * 1024;
  const std::vector<std::int64_t> seen =
      save_watching({make_meeting("a"), make_meeting("b"), large_meeting("huge", 9 * mib), make_meeting("c")});
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[2], 0);  // a and b wait in the chunk
  EXPECT_EQ(seen[3], 3);  // a and b flushed before huge, then huge alone
  EXPECT_EQ(seen[4], 3);
  EXPECT_EQ(committed(), 4);
}

TEST_F(BulkWriteTest, ChunkFlushesBeforeARowThatWouldPassTheByteBound) {
  const std::size_t mib = 1024 * 1024;
  const std::vector<std::int64_t> seen = save_watching(
      {large_meeting("a", 3 * mib), large_meeting("b", 3 * mib), large_meeting("c", 3 * mib), make_meeting("d")});
  EXPECT_EQ(seen[2], 0);
  EXPECT_EQ(seen[3], 2);  // c would have made 9 MiB, so a and b went first
  EXPECT_EQ(committed(), 4);
}

}  // namespace
}  // namespace elvarin::storage
