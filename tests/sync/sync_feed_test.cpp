// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "api_errors/api_error.h"
#include "sync/classify.h"
#include "sync/sync_errors.h"
#include "sync_pass_fixture.h"
#include "sync_vocabulary/sync_diag_tag.h"

namespace elvarin::sync {
namespace {

using core::json::Value;

class SyncFeedTest : public SyncPassTest {
 protected:
  void SetUp() override {
    SyncPassTest::SetUp();
    backend.route("GET", "/v1/sync", feed.handler(fb::stateful_sync));
  }
  // The cursors the feed was asked for, in order ("" for none).
  std::vector<std::string> requested_cursors() {
    std::vector<std::string> cursors;
    for (const auto& request : backend.requests_to("GET", "/v1/sync")) {
      const std::string query = request.query();
      const auto since = query.find("since=");
      cursors.push_back(since == std::string::npos ? "" : query.substr(since + 6));
    }
    return cursors;
  }
  static Value meetings(std::initializer_list<std::string> ids) {
    Value list = Value::array();
    for (const auto& id : ids) list.push_back(fb::wire_meeting(id, "Title " + id));
    return list;
  }
  void baseline_with(std::initializer_list<std::string> ids) {
    feed.page(fb::sync_page_body("c-base", false, meetings(ids)));
    run_pass();
    backend.clear_requests();
  }

  fb::ScriptedSyncFeed feed;
};

struct BadFeedCase {
  std::string name;
  std::vector<Value> pages;
  std::string message;
  std::string reason;
  std::string durable_cursor;  // the last committed page's cursor

  friend void PrintTo(const BadFeedCase& c, std::ostream* out) { *out << c.name; }
};

class BadFeedTest : public SyncFeedTest, public ::testing::WithParamInterface<BadFeedCase> {};

// A feed that misbehaves fails the pass with its tagged reason before the
// bad page changes anything; the cursor stays at the last committed page.
TEST_P(BadFeedTest, FailsTaggedAndKeepsTheLastGoodState) {
  baseline_with({"m-1"});
  for (const auto& page : GetParam().pages) feed.page(page);
  SyncCollaborators c = collaborators();
  c.max_pages = 3;
  c.max_resources = 5;
  const auto failure = raised<core::RuntimeError>([&] { run_pass(std::move(c)); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(std::string(failure->what()), GetParam().message);
  EXPECT_EQ(classify(*failure, last_stage).reason, GetParam().reason);
  EXPECT_EQ(saved_config().sync_cursor, GetParam().durable_cursor);
  EXPECT_EQ(local_ids(), std::vector<std::string>{"m-1"});
}

INSTANTIATE_TEST_SUITE_P(
    Feed, BadFeedTest,
    ::testing::Values(BadFeedCase{"cursor_repeats_an_earlier_page",
                                  {fb::sync_page_body("c-1", true), fb::sync_page_body("c-2", true),
                                   fb::sync_page_body("c-1", true)},
                                  std::string(kPaginationRepeat),
                                  "pagination_repeat",
                                  "c-2"},
                      BadFeedCase{"cursor_equals_its_request_cursor",
                                  {fb::sync_page_body("c-base", true)},
                                  std::string(kPaginationRepeat),
                                  "pagination_repeat",
                                  "c-base"},
                      BadFeedCase{"more_pages_than_allowed",
                                  {fb::sync_page_body("c-1", true), fb::sync_page_body("c-2", true),
                                   fb::sync_page_body("c-3", true), fb::sync_page_body("c-4", false)},
                                  std::string(kPaginationLimit),
                                  "pagination_limit",
                                  "c-3"},
                      BadFeedCase{"more_resources_than_allowed",
                                  {fb::sync_page_body("c-1", true, Value::array(), Value::array(), Value::array(),
                                                      Value{{"meetings", Value::array({"a", "b", "c"})}}),
                                   fb::sync_page_body("c-2", false, Value::array(), Value::array(), Value::array(),
                                                      Value{{"meetings", Value::array({"d", "e", "m-1"})}})},
                                  std::string(kResourceLimit),
                                  "resource_limit",
                                  "c-1"}),
    [](const auto& info) { return info.param.name; });

TEST_F(SyncFeedTest, AMalformedPageIsTaggedAsAFeedResponseFailure) {
  baseline_with({"m-1"});
  feed.answer(fb::json_response(200, Value{{"meetings", "not a list"}}));
  try {
    run_pass();
    FAIL() << "the pass succeeded";
  } catch (const core::Error& failure) {
    const SyncFailureInfo info = classify(failure, last_stage);
    EXPECT_EQ(info.reason, "malformed_response");
    EXPECT_EQ(info.stage, SyncStage::kFeed);
  }
  EXPECT_EQ(local_ids(), std::vector<std::string>{"m-1"});
}

TEST_F(SyncFeedTest, AnIncremental400RestartsAsAFullBaselineWithPrune) {
  baseline_with({"m-1", "m-2"});
  feed.answer(fb::problem_response(400, "invalid_request", "Bad cursor"));
  feed.page(fb::sync_page_body("c-new", false, meetings({"m-2", "m-3"})));
  run_pass();
  EXPECT_EQ(requested_cursors(), (std::vector<std::string>{"c-base", ""}));
  EXPECT_EQ(local_ids(), (std::vector<std::string>{"m-2", "m-3"}));
  EXPECT_EQ(saved_config().sync_cursor, "c-new");
  EXPECT_FALSE(saved_config().sync_baseline_pending);
}

TEST_F(SyncFeedTest, A400InABaselineFailsThePass) {
  feed.answer(fb::problem_response(400, "invalid_request", "Bad request"));
  EXPECT_TRUE(raised<api::ElvarinAPIError>([&] { run_pass(); }));
  EXPECT_TRUE(saved_config().sync_baseline_pending);
  EXPECT_FALSE(saved_config().sync_cursor);
}

TEST_F(SyncFeedTest, ABaselineStoresItsCursorOnlyAtTheEndAndAppliesInOrder) {
  store->save(core::Meeting{
      "stale", "Stale", "2025-01-01T00:00:00+00:00", "2025-01-01T00:00:00+00:00", "win-mic", "cloud", {}});
  Value folder{{"id", "f-1"}, {"name", "Team"}, {"created_at", "2025-01-02T03:04:05+00:00"}};
  // The folder is deleted and re-sent on one page: the deletion runs first.
  feed.page(fb::sync_page_body("c-1", true, meetings({"m-1"}), Value::array({folder}), Value::array(),
                               Value{{"folders", Value::array({"f-1"})}}));
  feed.page(fb::sync_page_body("c-2", false, meetings({"m-2"})));
  run_pass();
  EXPECT_EQ(local_ids(), (std::vector<std::string>{"m-1", "m-2"}));
  ASSERT_TRUE(store->get_folder("f-1"));
  EXPECT_EQ(store->get_folder("f-1")->name, "Team");
  EXPECT_EQ(requested_cursors(), (std::vector<std::string>{"", "c-1"}));
  EXPECT_EQ(saved_config().sync_cursor, "c-2");
}

TEST_F(SyncFeedTest, ALocalEditDuringThePageIsNotOverwrittenAndThePageIsReplayed) {
  baseline_with({"m-1"});
  feed.page(fb::sync_page_body("c-next", false, meetings({"m-1", "m-2"})));
  feed.while_serving([&] {
    auto edited = *store->get("m-1");
    edited.title = "Edited here";
    store->save(edited);
  });
  run_pass();
  EXPECT_EQ(fenced, std::vector<std::string>{"m-1"});
  EXPECT_EQ(store->get("m-1")->title, "Edited here");
  EXPECT_TRUE(store->get("m-2")) << "rows the fence did not refuse stay applied";
  EXPECT_EQ(saved_config().sync_cursor, "c-base");

  feed.page(fb::sync_page_body("c-next", false, meetings({"m-1", "m-2"})));
  backend.clear_requests();
  run_pass();
  EXPECT_EQ(requested_cursors(), std::vector<std::string>{"c-base"});
  EXPECT_EQ(saved_config().sync_cursor, "c-next");
  EXPECT_EQ(store->get("m-1")->title, "Title m-1");
}

TEST_F(SyncFeedTest, ABaselinePruneKeepsAMeetingEditedDuringTheBaseline) {
  baseline_with({"m-1", "m-2"});
  config.sync_cursor.reset();
  feed.page(fb::sync_page_body("c-1", true, meetings({"m-3"})));
  feed.while_serving([&] {
    auto edited = *store->get("m-2");
    edited.title = "Edited here";
    store->save(edited);
  });
  feed.page(fb::sync_page_body("c-2", false));
  run_pass();
  EXPECT_EQ(local_ids(), (std::vector<std::string>{"m-2", "m-3"}));
  EXPECT_EQ(fenced, std::vector<std::string>{"m-2"});
  EXPECT_TRUE(saved_config().sync_baseline_pending);
  EXPECT_EQ(saved_config().sync_cursor, std::nullopt);
}

// The window's account-data lock, taken first by a session change that was
// waiting for it once the feed has served `pages`: the commit that takes
// the lock next finds the account no longer bound.
class SessionChangeAtCommit : public AccountDataLock {
 public:
  SessionChangeAtCommit(const fb::ScriptedSyncFeed& feed, std::size_t pages, core::AppConfig& config)
      : feed_(feed), pages_(pages), config_(config) {}
  void lock() override {
    if (feed_.served() == pages_) config_.authentication_transition_pending = true;
  }
  void unlock() override {}

 private:
  const fb::ScriptedSyncFeed& feed_;
  std::size_t pages_;
  core::AppConfig& config_;
};

class CommitBindingTest : public SyncFeedTest, public ::testing::WithParamInterface<bool> {};

// A binding that changed while a page was applied fails its commit: no
// cursor, no prune, the baseline marker kept.
TEST_P(CommitBindingTest, ACommitAfterASessionChangeStoresNothing) {
  const bool baseline = GetParam();
  baseline_with({"m-1"});
  if (baseline) config.sync_cursor.reset();
  feed.page(fb::sync_page_body("c-next", false));
  SessionChangeAtCommit lock(feed, 2, config);
  SyncCollaborators c = collaborators();
  c.account_data_lock = &lock;

  const auto stale = raised<FolderSyncStale>([&] { run_pass(std::move(c)); });
  ASSERT_TRUE(stale);
  EXPECT_EQ(std::string(stale->what()), kSessionChangedMessage);
  EXPECT_EQ(local_ids(), std::vector<std::string>{"m-1"}) << "the baseline prune ran";
  const core::AppConfig saved = saved_config();
  EXPECT_EQ(saved.sync_cursor, baseline ? std::nullopt : std::optional<std::string>("c-base"));
  EXPECT_EQ(saved.sync_baseline_pending, baseline);
}

INSTANTIATE_TEST_SUITE_P(Runs, CommitBindingTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "baseline" : "incremental"); });

TEST_F(SyncFeedTest, APendingShellBetweenTwoMeetingsIsDeletedFromTheCache) {
  store->save(
      core::Meeting{"shell", "Old", "2025-01-01T00:00:00+00:00", "2025-01-01T00:00:00+00:00", "win-mic", "cloud", {}});
  baseline_with({"shell"});
  Value rows = meetings({"m-1"});
  Value shell = fb::wire_meeting("shell", std::nullopt);
  shell["ended_at"] = nullptr;
  rows.push_back(shell);
  rows.push_back(fb::wire_meeting("m-2", "Second"));
  feed.page(fb::sync_page_body("c-next", false, rows));
  run_pass();
  EXPECT_EQ(local_ids(), (std::vector<std::string>{"m-1", "m-2"}));
}

}  // namespace
}  // namespace elvarin::sync
