// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "core/notes.h"
#include "sync/sync_errors.h"
#include "sync_pass_fixture.h"
#include "sync_vocabulary/sync_diag_tag.h"

namespace elvarin::sync {
namespace {

std::string meeting_id(int i) { return fmt::format("0190b5a8-7b1e-7c3d-9f00-1000000000{:02}", i); }

// The server's meetings as the cache should hold them: id -> (title, folder, transcript text).
using Projection = std::map<std::string, std::tuple<std::string, std::optional<std::string>, std::string>>;

class SyncEndToEndTest : public SyncPassTest {
 protected:
  void seed_account(int meetings) {
    for (int f = 0; f < 3; ++f) {
      backend.state().content().insert("folders", kAccount,
                                       core::json::Value{{"id", fmt::format("folder-{}", f)},
                                                         {"name", fmt::format("Project {}", f)},
                                                         {"created_at", "2025-01-02T03:04:05+00:00"}});
    }
    for (int i = 0; i < meetings; ++i) {
      const bool processed = i % 2 == 0;
      core::json::Value meeting = fb::wire_meeting(meeting_id(i), fmt::format("Meeting {}", i),
                                                   fmt::format("2025-01-{:02}T09:00:00+00:00", 1 + i % 28),
                                                   processed ? "final" : "failed", processed ? "ready" : "none");
      if (i % 5 == 0) meeting["folder_id"] = fmt::format("folder-{}", i % 3);
      seed_meeting(meeting);
      if (processed) put_content(meeting_id(i), fmt::format("Spoken words {}", i));
    }
  }
  void put_content(const std::string& id, const std::string& words) {
    backend.state().content().put_transcript(
        kAccount, id,
        core::json::Value{{"segments", core::json::Value::array({core::json::Value{
                                           {"speaker", "A"}, {"start", 0.0}, {"end", 1.0}, {"text", words}}})},
                          {"language", "en"},
                          {"duration", 1.0},
                          {"status", "final"}});
    backend.state().content().put_notes(kAccount, id,
                                        core::json::Value{{"notes", notes_body(words)},
                                                          {"model", "m1"},
                                                          {"generated_at", "2025-01-02T03:04:05+00:00"},
                                                          {"usage", nullptr}});
  }
  static core::json::Value notes_body(const std::string& summary) {
    core::Notes notes;
    notes.title = "Notes";
    notes.summary = summary;
    return notes.to_dict();
  }
  Projection server_view() {
    Projection view;
    for (const auto& row : backend.state().meetings().list(kAccount)) {
      const std::string id = row.at("id").get<std::string>();
      const auto transcript = backend.state().content().transcript(kAccount, id);
      std::string words;
      if (transcript && row.at("transcript_status") == "final") words = transcript->at("segments")[0].at("text");
      std::optional<std::string> folder;
      if (row.at("folder_id").is_string()) folder = row.at("folder_id").get<std::string>();
      view[id] = {row.at("title").get<std::string>(), folder, words};
    }
    return view;
  }
  Projection local_view() {
    Projection view;
    for (const auto& meeting : store->list()) {
      view[meeting.id] = {meeting.title, meeting.folder_id,
                          meeting.transcript.segments.empty() ? "" : meeting.transcript.segments[0].text};
    }
    return view;
  }
};

TEST_F(SyncEndToEndTest, BaselineThenIncrementalChangesLeaveTheCacheEqualToTheServer) {
  seed_account(50);
  run_pass();
  EXPECT_EQ(local_view(), server_view());
  EXPECT_EQ(local_view().size(), 50u);
  EXPECT_EQ(store->folder_ids().size(), 3u);
  EXPECT_FALSE(config.sync_baseline_pending);
  ASSERT_TRUE(config.sync_cursor);
  EXPECT_EQ(saved_config().sync_cursor, config.sync_cursor);
  EXPECT_EQ(store->get(meeting_id(4))->notes->summary, "Spoken words 4");

  const std::string cursor = *config.sync_cursor;
  ASSERT_TRUE(backend.state().meetings().update(kAccount, meeting_id(2), core::json::Value{{"title", "Renamed"}}));
  ASSERT_TRUE(backend.state().meetings().erase(kAccount, meeting_id(3)));
  seed_meeting(fb::wire_meeting(meeting_id(77), "Brand new", "2025-02-01T09:00:00+00:00", "final", "ready"));
  put_content(meeting_id(77), "Fresh words");
  backend.clear_requests();

  run_pass();
  EXPECT_EQ(local_view(), server_view());
  EXPECT_EQ(std::get<0>(local_view().at(meeting_id(2))), "Renamed");
  EXPECT_FALSE(local_view().contains(meeting_id(3)));
  const auto feed = backend.requests_to("GET", "/v1/sync");
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_EQ(feed[0].query(), "limit=200&since=" + cursor);
}

TEST_F(SyncPassTest, FirstPassBindsTheAccountAndRunsABaselineInOrder) {
  seed_meeting(fb::wire_meeting("m-1", "Kickoff"));
  run_pass();
  EXPECT_EQ(config.cache_owner_id, kAccount);
  EXPECT_EQ(saved_config().cache_owner_id, kAccount);
  std::vector<std::string> order;
  for (const auto& request : backend.requests()) order.push_back(request.method + " " + request.path());
  const std::vector<std::string> expected = {"GET /v1/me", "GET /v1/policy", "GET /v1/preferences", "GET /v1/sync"};
  EXPECT_EQ(order, expected);
}

TEST_F(SyncPassTest, OwnerChangeWithAFailingWipeSavesTheCleanupMarkerAndWipesAgainNextPass) {
  config.cache_owner_id = "0190b5a8-7b1e-7c3d-9f00-00000000beef";
  config.sync_cursor = "old";
  fail_wipe = true;
  EXPECT_TRUE(raised<core::RuntimeError>([&] { run_pass(); }));
  EXPECT_EQ(last_stage, SyncStage::kAccountBoundary);
  EXPECT_TRUE(saved_config().cache_cleanup_pending);
  EXPECT_EQ(saved_config().cache_owner_id, "0190b5a8-7b1e-7c3d-9f00-00000000beef");

  fail_wipe = false;
  run_pass();
  EXPECT_EQ(wipes, 2);
  EXPECT_FALSE(saved_config().cache_cleanup_pending);
  EXPECT_EQ(saved_config().cache_owner_id, kAccount);
}

TEST_F(SyncPassTest, OwnerChangeWithoutAWipeCallbackFails) {
  config.cache_owner_id = "0190b5a8-7b1e-7c3d-9f00-00000000beef";
  SyncCollaborators c = collaborators();
  c.wipe_local_content = nullptr;
  const auto failure = raised<core::RuntimeError>([&] { run_pass(std::move(c)); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(std::string(failure->what()), kCacheErasureUnavailable);
  EXPECT_TRUE(saved_config().cache_cleanup_pending);
}

// The server's account id as it may arrive: the owner is the same account.
class OwnerIdFormTest : public SyncPassTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(OwnerIdFormTest, AnIdWithBlanksOrCapitalsIsTheSameOwner) {
  seed_meeting(fb::wire_meeting("m-1", "Kickoff"));
  run_pass();
  const auto cursor = config.sync_cursor;
  ASSERT_TRUE(cursor);
  answer_me_with_id(GetParam());
  backend.clear_requests();

  run_pass();
  EXPECT_EQ(wipes, 1) << "only the first sign-in wiped";
  EXPECT_EQ(local_ids(), std::vector<std::string>{"m-1"});
  EXPECT_EQ(saved_config().cache_owner_id, kAccount);
  const auto feed = backend.requests_to("GET", "/v1/sync");
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_EQ(feed[0].query(), "limit=200&since=" + *cursor);
}

INSTANTIATE_TEST_SUITE_P(WireForms, OwnerIdFormTest,
                         ::testing::Values(fmt::format("  {} ", kAccount), fmt::format("\t{}\n", kAccount),
                                           "0190B5A8-7B1E-7C3D-9F00-000000000001"),
                         [](const auto& info) { return fmt::format("form_{}", info.index); });

// What a restart finds when the pass stops once the erasure has begun: a
// wipe still to finish and a baseline, not the previous owner's cursor.
TEST_F(SyncPassTest, AnOwnerChangeSavesItsMarkersBeforeTheWipe) {
  config.cache_owner_id = "0190b5a8-7b1e-7c3d-9f00-00000000beef";
  config.sync_cursor = "old";
  std::optional<core::AppConfig> at_wipe;
  SyncCollaborators c = collaborators();
  c.wipe_local_content = [&] {
    at_wipe = saved_config();
    store->wipe_local_data();
  };
  run_pass(std::move(c));
  ASSERT_TRUE(at_wipe);
  EXPECT_TRUE(at_wipe->sync_baseline_pending);
  EXPECT_EQ(at_wipe->sync_cursor, std::nullopt);
  EXPECT_TRUE(at_wipe->cache_cleanup_pending);
  EXPECT_EQ(at_wipe->cache_owner_id, "0190b5a8-7b1e-7c3d-9f00-00000000beef");
  const core::AppConfig after = saved_config();
  EXPECT_EQ(after.cache_owner_id, kAccount);
  EXPECT_FALSE(after.cache_cleanup_pending);
  EXPECT_FALSE(after.sync_baseline_pending);
}

// Every configuration save of a pass must reach disk: the n-th save fails,
// the pass fails, and what the cache and the file held is kept.
struct SaveFailureCase {
  int saves_before_failure;
  std::vector<std::string> cached_after_failure;  // the page's rows once it was applied
  friend void PrintTo(const SaveFailureCase& c, std::ostream* out) { *out << c.saves_before_failure; }
};

class ConfigSaveFailureTest : public SyncPassTest, public ::testing::WithParamInterface<SaveFailureCase> {};

TEST_P(ConfigSaveFailureTest, EverySaveFailureFailsThePassAndLosesNothing) {
  seed_meeting(fb::wire_meeting("m-1", "Kickoff"));
  run_pass();
  const auto cursor = config.sync_cursor;
  ASSERT_TRUE(cursor);
  ASSERT_EQ(local_ids(), std::vector<std::string>{"m-1"});

  seed_meeting(fb::wire_meeting("m-2", "Second"));
  backend.state().meetings().erase(kAccount, "m-1");
  save_attempts = 0;
  saves_before_failure = GetParam().saves_before_failure;
  EXPECT_TRUE(raised<core::OSError>([&] { run_pass(); }));
  EXPECT_EQ(local_ids(), GetParam().cached_after_failure);
  const core::AppConfig on_disk = saved_config();
  EXPECT_EQ(on_disk.sync_cursor, cursor) << "the cursor of an unsaved page is never stored";
  EXPECT_EQ(on_disk.cache_owner_id, kAccount);

  saves_before_failure = 1 << 30;
  run_pass();
  EXPECT_EQ(local_ids(), std::vector<std::string>{"m-2"});
  EXPECT_NE(saved_config().sync_cursor, cursor);
}

// Saves of an incremental pass: the crash-report permission, the boundary,
// the policy (all before the feed), then the cursor after its page.
INSTANTIATE_TEST_SUITE_P(NthSave, ConfigSaveFailureTest,
                         ::testing::Values(SaveFailureCase{0, {"m-1"}}, SaveFailureCase{1, {"m-1"}},
                                           SaveFailureCase{2, {"m-1"}}, SaveFailureCase{3, {"m-2"}}),
                         [](const auto& info) {
                           return fmt::format("save_{}_fails", info.param.saves_before_failure + 1);
                         });

TEST_F(SyncPassTest, UnreadableCacheUnderACursorFallsBackToABaselineAndAnUnsavableMarkerIsTagged) {
  seed_meeting(fb::wire_meeting("m-1", "Kickoff"));
  run_pass();
  // Damage the note-style cache so the readability check fails.
  { std::ofstream(data_dir() / "note_styles.json") << "{not json"; }
  save_attempts = 0;
  saves_before_failure = 2;  // the two boundary saves pass, the recovery marker does not
  auto failure = raised<core::RuntimeError>([&] { run_pass(); });
  ASSERT_TRUE(failure) << to_token(last_stage);
  EXPECT_EQ(std::string(failure->what()), kRecoveryMarkerUnsaved);
  const SyncDiagTag* marker = sync_diag_tag(*failure);
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker->reason, "os_error");
  EXPECT_EQ(marker->stage, SyncStage::kRecoveryMarker);
  EXPECT_TRUE(failure->cause());

  saves_before_failure = 1 << 30;
  backend.clear_requests();
  run_pass();
  const auto feed = backend.requests_to("GET", "/v1/sync");
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_EQ(feed[0].query(), "limit=200") << "the stored cursor is dropped";
  EXPECT_EQ(local_ids(), std::vector<std::string>{"m-1"});
}

}  // namespace
}  // namespace elvarin::sync
