// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A page read under the sealed mode that carries plaintext metadata is
// refused whole: nothing of it reaches the cache, not even its tombstones.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/uuid7.h"
#include "sealing/account_mode_latch.h"
#include "sync_pass_fixture.h"

namespace elvarin::sync {
namespace {

using core::json::Value;
using sealing::ContentProjection;

struct PlaintextCase {
  const char* name;
  Value meetings;
  Value folders;
  // The projection the refusal must name, which shows that the right field was recognised and not
  // merely that the page was refused.
  ContentProjection projection;

  friend void PrintTo(const PlaintextCase& c, std::ostream* out) { *out << c.name; }
};

// The title is left out so that the speaker renames are the only plaintext in this meeting. With a
// title present, the refusal could not be pinned to SPEAKER_RENAME.
Value renamed_meeting() {
  Value meeting = fb::wire_meeting("m-renamed", std::nullopt, "2025-03-04T10:00:00+00:00", "final", "ready");
  meeting["speaker_renames"] = Value{{"Speaker 1", "Ana"}};
  return meeting;
}

class SealedPlaintextPageTest : public SealedAccountPassTest, public ::testing::WithParamInterface<PlaintextCase> {
 protected:
  // The base fixture is set up first, then the sync route is handed to the feed. Pages queued
  // later with feed.page are served through this handler.
  void SetUp() override {
    SealedAccountPassTest::SetUp();
    backend.route("GET", "/v1/sync", feed.handler(fb::stateful_sync));
  }
  fb::ScriptedSyncFeed feed;
};

TEST_P(SealedPlaintextPageTest, RefusesThePageBeforeAnythingIsApplied) {
  const std::string id = core::uuid7();
  seed_meeting(sealed_row(id, "Board review"));
  put_content(id);
  // A first pass puts the meeting in the store and a cursor in the saved config. Without them the
  // later checks would have no row to lose and no cursor to compare.
  composed().sync_all();
  ASSERT_TRUE(store->get(id));
  const auto cursor = saved_config().sync_cursor;
  ASSERT_TRUE(cursor);

  // One page carries both the plaintext and a tombstone for the stored meeting. If the tombstone
  // were applied before the metadata was checked, the row would be gone when the refusal is
  // raised.
  feed.page(fb::sync_page_body("c-plain", false, GetParam().meetings, GetParam().folders, Value::array(),
                               Value{{"meetings", Value::array({id})}}));
  SyncCoordinator coordinator = composed();
  const auto refusal = raised<sealing::IntegrityRefusal>([&] { coordinator.sync_all(); });
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->reason(), sealing::IntegrityReason::PLAINTEXT_CONTENT);
  EXPECT_EQ(refusal->projection(), GetParam().projection);
  EXPECT_TRUE(store->get(id)) << "the page's tombstone was applied";
  EXPECT_FALSE(store->get_folder("f-plain"));
  // An unmoved cursor means the refused page does not count as read. Moving it to "c-plain" would
  // skip the page's changes on the next pass.
  EXPECT_EQ(saved_config().sync_cursor, cursor);
}

INSTANTIATE_TEST_SUITE_P(
    Metadata, SealedPlaintextPageTest,
    ::testing::Values(
        PlaintextCase{
            "meeting_title",
            Value::array({fb::wire_meeting("m-titled", "Plain title", "2025-03-04T10:00:00+00:00", "final", "ready")}),
            Value::array(), ContentProjection::MEETING_TITLE},
        PlaintextCase{"speaker_renames", Value::array({renamed_meeting()}), Value::array(),
                      ContentProjection::SPEAKER_RENAME},
        PlaintextCase{
            "folder_name", Value::array(),
            Value::array({Value{{"id", "f-plain"}, {"name", "Team"}, {"created_at", "2025-03-04T10:00:00+00:00"}}}),
            ContentProjection::FOLDER_NAME}),
    [](const auto& info) { return std::string(info.param.name); });

// A plaintext account whose authoritative read is under way (its
// reservation stands, as when the read's fetch is still out): the latch
// answers sealed without knowing, so the page waits for the read instead of
// being called a breach, and the next pass after the read applies it.
class PendingObservationPageTest : public SealedAccountPassTest {
 protected:
  // The account really is plaintext, so the page itself is legitimate and only the unfinished read
  // holds it back.
  std::string_view latch_mode() const override { return "plaintext"; }
  void SetUp() override {
    SealedAccountPassTest::SetUp();
    backend.route("GET", "/v1/sync", feed.handler(fb::stateful_sync));
  }
  // Both passes are given the same page, so the different results come from the latch alone.
  void serve_titled_page() {
    feed.page(fb::sync_page_body("c-plain", false, Value::array({fb::wire_meeting("m-titled", "Plain title")}),
                                 Value::array(), Value::array(), Value{{"meetings", Value::array()}}));
  }
  fb::ScriptedSyncFeed feed;
};

TEST_F(PendingObservationPageTest, APlaintextPageDuringTheReadWaitsForItThenApplies) {
  // A fetch that throws leaves the mode unobserved, and refresh passes the error on to its caller.
  EXPECT_THROW(latch_.refresh(kAccount, [](const std::string&) -> Value { throw core::RuntimeError("offline"); }),
               core::RuntimeError);
  serve_titled_page();
  SyncCoordinator coordinator = composed();
  const auto refusal = raised<sealing::IntegrityRefusal>([&] { coordinator.sync_all(); });
  ASSERT_TRUE(refusal);
  // The projection is the same as for a real breach, so only the reason tells a caller to wait
  // instead of reporting plaintext content.
  EXPECT_EQ(refusal->reason(), sealing::IntegrityReason::OBSERVATION_PENDING);
  EXPECT_EQ(refusal->projection(), ContentProjection::MEETING_TITLE);
  EXPECT_FALSE(store->get("m-titled"));

  const Value body{{"account_id", kAccount}, {"content_mode", "plaintext"}, {"sealing_enabled", true}};
  // This read completes and the latch now knows the account is plaintext. It has to come before
  // the next pass, or the page would be held back again.
  latch_.refresh(kAccount, [body](const std::string&) { return body; });
  serve_titled_page();
  composed().sync_all();
  const auto meeting = store->get("m-titled");
  ASSERT_TRUE(meeting);
  EXPECT_EQ(meeting->title, "Plain title");
}

}  // namespace
}  // namespace elvarin::sync
