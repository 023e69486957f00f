// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// What a full baseline reads from the cache while it hydrates its rows,
// and that a row the cache gains meanwhile is still protected by the fence.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sync_pass_fixture.h"

namespace elvarin::sync {
namespace {

using core::json::Value;

// Forwards every operation to `inner` and notes the ids `get` was asked for.
class GetRecordingStore final : public storage::MeetingStore {
 public:
  explicit GetRecordingStore(storage::MeetingStore& inner) : inner_(inner) {}

  std::vector<std::string> gets() const {
    std::lock_guard lock(lock_);
    return gets_;
  }

  void save(const core::Meeting& meeting) override { inner_.save(meeting); }
  void save_many(const storage::MeetingSource& meetings) override { inner_.save_many(meetings); }
  std::optional<core::Meeting> get(std::string_view meeting_id) override {
    {
      std::lock_guard lock(lock_);
      gets_.emplace_back(meeting_id);
    }
    return inner_.get(meeting_id);
  }
  std::vector<core::Meeting> list() override { return inner_.list(); }
  void delete_meeting(std::string_view meeting_id) override { inner_.delete_meeting(meeting_id); }
  void set_flagged(std::string_view meeting_id, bool flagged) override { inner_.set_flagged(meeting_id, flagged); }
  void set_folder(std::string_view meeting_id, const std::optional<std::string>& folder_id) override {
    inner_.set_folder(meeting_id, folder_id);
  }
  void set_trashed(std::string_view meeting_id, const std::optional<std::string>& trashed_at) override {
    inner_.set_trashed(meeting_id, trashed_at);
  }
  std::vector<core::Folder> list_folders() override { return inner_.list_folders(); }
  std::optional<core::Folder> get_folder(std::string_view folder_id) override { return inner_.get_folder(folder_id); }
  std::vector<std::string> folder_ids() override { return inner_.folder_ids(); }
  core::Folder create_folder(std::string_view name) override { return inner_.create_folder(name); }
  void save_folder(const core::Folder& folder) override { inner_.save_folder(folder); }
  bool save_folder_if_newer(const core::Folder& folder, bool recover_corrupt) override {
    return inner_.save_folder_if_newer(folder, recover_corrupt);
  }
  bool folder_repair_complete(std::string_view account_id) override {
    return inner_.folder_repair_complete(account_id);
  }
  bool title_repair_complete(std::string_view account_id) override { return inner_.title_repair_complete(account_id); }
  storage::TitleRepairProgress title_repair_progress(std::string_view account_id) override {
    return inner_.title_repair_progress(account_id);
  }
  bool folder_repair_needed(std::string_view account_id) override { return inner_.folder_repair_needed(account_id); }
  void mark_folder_repair_needed(std::string_view account_id) override { inner_.mark_folder_repair_needed(account_id); }
  void mark_folder_repair_complete(std::string_view account_id) override {
    inner_.mark_folder_repair_complete(account_id);
  }
  void mark_title_repair_complete(std::string_view account_id) override {
    inner_.mark_title_repair_complete(account_id);
  }
  void save_title_repair_progress(std::string_view account_id, const storage::TitleRepairProgress& progress) override {
    inner_.save_title_repair_progress(account_id, progress);
  }
  void rename_folder(std::string_view folder_id, std::string_view name) override {
    inner_.rename_folder(folder_id, name);
  }
  void delete_folder(std::string_view folder_id) override { inner_.delete_folder(folder_id); }
  storage::LocalGenerations local_generation_snapshot() override { return inner_.local_generation_snapshot(); }
  bool save_fenced(const core::Meeting& meeting, const storage::LocalGenerations& fence) override {
    return inner_.save_fenced(meeting, fence);
  }
  std::vector<std::string> save_many_fenced(const storage::MeetingSource& meetings,
                                            const storage::LocalGenerations& fence) override {
    return inner_.save_many_fenced(meetings, fence);
  }
  storage::PruneResult prune_missing_meetings_if_generation_matches(const std::set<std::string>& present_ids,
                                                                    const storage::LocalGenerations& fence) override {
    return inner_.prune_missing_meetings_if_generation_matches(present_ids, fence);
  }
  std::vector<std::string> meeting_ids() override { return inner_.meeting_ids(); }
  void verify_readable() override { inner_.verify_readable(); }
  bool verify_key_matches_data() override { return inner_.verify_key_matches_data(); }
  bool has_local_data() override { return inner_.has_local_data(); }
  void wipe_local_data() override { inner_.wipe_local_data(); }
  bool consume_cache_reset() override { return inner_.consume_cache_reset(); }

 private:
  storage::MeetingStore& inner_;
  mutable std::mutex lock_;
  std::vector<std::string> gets_;
};

class BaselineReadsTest : public SyncPassTest {
 protected:
  void SetUp() override {
    SyncPassTest::SetUp();
    backend.route("GET", "/v1/sync", feed.handler(fb::stateful_sync));
    recording = std::make_unique<GetRecordingStore>(*store);
    config.cache_owner_id = kAccount;  // signed in before: the cache is kept
  }
  // A pass over the recording store; the fenced ids it left.
  std::vector<std::string> recorded_pass() {
    SyncCoordinator coordinator(*client, *recording, *styles, config, collaborators());
    coordinator.sync_all();
    return coordinator.fenced_meeting_ids;
  }
  static core::Meeting local_meeting(const std::string& id, const std::string& title) {
    return core::Meeting{id, title, "2025-01-01T00:00:00+00:00", "2025-01-01T01:00:00+00:00", "win-mic", "local", {}};
  }

  fb::ScriptedSyncFeed feed;
  std::unique_ptr<GetRecordingStore> recording;
};

// Rows the cache lacks are hydrated without a read of their own; a cached
// row is still read and merged.
TEST_F(BaselineReadsTest, ReadsTheCacheOnlyForRowsItHolds) {
  core::Meeting held = local_meeting("m-2", "Held");
  held.notes = core::Notes{};
  held.notes->title = "Cached notes";
  store->save(held);
  Value rows = Value::array();
  for (const char* id : {"m-1", "m-2", "m-3"}) rows.push_back(fb::wire_meeting(id, std::string("Title ") + id));
  feed.page(fb::sync_page_body("c-1", true, Value::array({rows[0], rows[1]})));
  feed.page(fb::sync_page_body("c-2", false, Value::array({rows[2]})));

  EXPECT_TRUE(recorded_pass().empty());

  EXPECT_EQ(recording->gets(), std::vector<std::string>{"m-2"});
  EXPECT_EQ(local_ids(), (std::vector<std::string>{"m-1", "m-2", "m-3"}));
  ASSERT_TRUE(store->get("m-2")->notes);
  EXPECT_EQ(store->get("m-2")->notes->title, "Cached notes") << "the cached row is merged as before";
  EXPECT_EQ(saved_config().sync_cursor, "c-2");
}

// A row the cache gains after the page's listing (here while an earlier
// row's transcript is read) is not overwritten: the fence refuses it.
TEST_F(BaselineReadsTest, ARowSavedAfterTheListingIsRefusedByTheFence) {
  backend.route("GET", "/v1/meetings/{id}/transcript", [this](const fb::RouteRequest&) {
    store->save(local_meeting("m-2", "Recorded here"));
    return fb::json_response(200, Value{{"status", "final"}, {"language", "en"}, {"segments", Value::array()}});
  });
  feed.page(fb::sync_page_body("c-1", false,
                               Value::array({fb::wire_meeting("m-1", "Title m-1", "2025-01-02T03:04:05+00:00", "final"),
                                             fb::wire_meeting("m-2", "Title m-2")})));

  EXPECT_EQ(recorded_pass(), std::vector<std::string>{"m-2"});

  EXPECT_EQ(store->get("m-2")->title, "Recorded here");
  EXPECT_EQ(store->get("m-1")->title, "Title m-1") << "rows the fence did not refuse stay applied";
  EXPECT_TRUE(saved_config().sync_baseline_pending);
  EXPECT_EQ(saved_config().sync_cursor, std::nullopt);
}

}  // namespace
}  // namespace elvarin::sync
