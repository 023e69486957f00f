// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A remote wipe from the fake backend carried out through the window's
// controller: every cache, journal and token erased before the command is
// acknowledged, and what stays behind when a step or the acknowledgement fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio/journal/recording_journal_session.h"
#include "core/meeting.h"
#include "storage/cleanup_queue.h"
#include "storage/note_style_cache.h"
#include "storage/vocabulary_cache.h"
#include "sync_fixture.h"

namespace elvarin::ui {
namespace {

class SyncWipeTest : public SyncControllerTest {
 protected:
  void SetUp() override {
    SyncControllerTest::SetUp();
    if (HasFatalFailure()) return;
    make_managed(true, false);
    queue_wipe();
    core::Meeting meeting;
    meeting.id = "m-local";
    meeting.title = "Local";
    store->save(meeting);
    storage::NoteStyleStore(data_dir()).add("Brief", "Keep it short.");
    storage::VocabularyStore(data_dir()).add("Northwind");
    storage::AbandonedMeetingQueue(data_dir()).enqueue("m-gone", kAccount, config.server_url, std::nullopt, 0);
    auto journal = journals->create_session(audio::NewRecording{"rec-1", "m-local", kAccount, config.server_url,
                                                                "2026-03-05T14:07:00Z", "mic-only", true, 7200.0});
    journal->seal();
    ASSERT_EQ(journals->entries_for_account(kAccount, config.server_url).size(), 1u);
  }

  void expect_nothing_left() {
    EXPECT_TRUE(store->list().empty());
    EXPECT_TRUE(storage::NoteStyleStore(data_dir()).list().empty());
    EXPECT_TRUE(storage::VocabularyStore(data_dir()).list().empty());
    EXPECT_TRUE(storage::AbandonedMeetingQueue(data_dir()).entries().empty());
    EXPECT_TRUE(journals->entries_for_account(kAccount, config.server_url).empty());
  }
};

TEST_F(SyncWipeTest, ARemoteWipeLeavesNothingBehindAndIsAcknowledgedOnce) {
  controller().start_sync();
  wait_released(1);
  expect_nothing_left();
  EXPECT_FALSE(client->token_store()->load());
  EXPECT_EQ(acks(), 1u);
  EXPECT_FALSE(api::DeviceCredentialStore(vault).load());
  EXPECT_FALSE(config.cache_owner_id);
  EXPECT_FALSE(config.cache_cleanup_pending);
  EXPECT_FALSE(fence->cache_boundary_pending());
  const core::AppConfig saved = core::AppConfig::load(config_path());
  EXPECT_FALSE(saved.cache_owner_id);
  EXPECT_FALSE(saved.cache_cleanup_pending);
  EXPECT_EQ(events("sync.completed").back()["mode"], "remote_wipe");
  // The window turned signed out and scrubbed every account surface.
  EXPECT_FALSE(host->session);
  EXPECT_EQ(host->scrubs, 1);
  EXPECT_FALSE(controller().policy_persistence_failed());

  // Signed out, credential gone: nothing left to poll.
  controller().start_sync();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !controller().credential_reading(); }, 10000));
  EXPECT_EQ(events("sync.admission").back()["reason"], "no_session_no_device_credential");
  EXPECT_EQ(acks(), 1u);
}

TEST_F(SyncWipeTest, AnErasureFailingHalfwayEndsTheSessionButIsNotAcknowledgedAndRepeats) {
  // The note-style file cannot be replaced while a folder stands in its place.
  const std::filesystem::path styles = storage::NoteStyleStore(data_dir()).path();
  std::filesystem::remove(styles);
  std::filesystem::create_directories(styles / "blocker");
  controller().start_sync();
  wait_released(1);
  EXPECT_EQ(acks(), 0u);
  EXPECT_TRUE(store->list().empty());  // the steps after the failed one still ran
  EXPECT_TRUE(storage::VocabularyStore(data_dir()).list().empty());
  EXPECT_TRUE(journals->entries_for_account(kAccount, config.server_url).empty());
  EXPECT_FALSE(client->token_store()->load());
  EXPECT_TRUE(api::DeviceCredentialStore(vault).load());
  EXPECT_TRUE(config.cache_cleanup_pending);
  EXPECT_EQ(config.cache_owner_id, std::optional<std::string>(kAccount));
  EXPECT_TRUE(core::AppConfig::load(config_path()).cache_cleanup_pending);
  EXPECT_TRUE(fence->cache_boundary_pending());
  ASSERT_TRUE(controller().last_sync_failure());
  EXPECT_EQ(host->tool_tips.size(), 1u);

  // Fixed, the next pass is a signed-out device poll that wipes again and acknowledges.
  std::filesystem::remove_all(styles);
  controller().start_sync();
  wait_released(2);
  EXPECT_EQ(events("sync.admission").back()["control_only"], true);
  EXPECT_EQ(acks(), 1u);
  EXPECT_FALSE(api::DeviceCredentialStore(vault).load());
  EXPECT_FALSE(config.cache_cleanup_pending);
  EXPECT_FALSE(config.cache_owner_id);
  expect_nothing_left();
}

TEST_F(SyncWipeTest, AFailedAcknowledgementKeepsTheCredentialAndTheNextPollAcknowledges) {
  backend.fail("POST", "/v1/device-control/commands/{command_id}/ack", fb::Fault::problem(503, "internal"));
  controller().start_sync();
  wait_released(1);
  expect_nothing_left();
  EXPECT_FALSE(client->token_store()->load());
  EXPECT_TRUE(api::DeviceCredentialStore(vault).load());
  EXPECT_FALSE(host->session);
  EXPECT_TRUE(controller().last_sync_failure());

  controller().start_sync();
  wait_released(2);
  EXPECT_EQ(acks(), 2u);
  EXPECT_FALSE(api::DeviceCredentialStore(vault).load());
  EXPECT_EQ(events("sync.completed").back()["mode"], "remote_wipe");
}

TEST_F(SyncWipeTest, AFailedFirstSaveErasesNothingAndLeavesTheSessionAlone) {
  saves_before_failure = 0;
  EXPECT_THROW(controller().wipe_local_content(), core::OSError);
  EXPECT_EQ(store->list().size(), 1u);
  EXPECT_EQ(journals->entries_for_account(kAccount, config.server_url).size(), 1u);
  EXPECT_TRUE(client->token_store()->load());
}

}  // namespace
}  // namespace elvarin::ui
