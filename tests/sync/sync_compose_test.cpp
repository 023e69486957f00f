// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The window's coordinator as composed: a whole pass over the fake backend
// through the account-bound reads, their latch and the cleanup over them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crash/crash_gate.h"
#include "core/notes.h"
#include "core/uuid7.h"
#include "sync/compose_sync_coordinator.h"
#include "sync_pass_fixture.h"

namespace elvarin::sync {
namespace {

using core::json::Value;

class ComposeTest : public SyncPassTest {
 protected:
  void settle(std::string_view mode) {
    const Value body{{"account_id", kAccount}, {"content_mode", mode}, {"sealing_enabled", mode != "plaintext"}};
    latch.refresh(kAccount, [body](const std::string&) { return body; });
  }
  void seed_processed(const std::string& id, const std::string& words) {
    seed_meeting(fb::wire_meeting(id, "Meeting " + words, "2025-01-02T03:04:05+00:00", "final", "ready"));
    backend.state().content().put_transcript(
        kAccount, id,
        Value{{"segments", Value::array({Value{{"speaker", "A"}, {"start", 0.0}, {"end", 1.0}, {"text", words}}})},
              {"language", "en"},
              {"duration", 1.0},
              {"status", "final"},
              {"representation", "plaintext"}});
    core::Notes notes;
    notes.title = "Notes";
    notes.summary = words;
    backend.state().content().put_notes(kAccount, id,
                                        Value{{"notes", notes.to_dict()},
                                              {"model", "m1"},
                                              {"generated_at", "2025-01-02T03:04:05+00:00"},
                                              {"representation", "plaintext"}});
  }
  SyncCoordinator composed() {
    return compose_sync_coordinator(*client, *store, *styles, config, collaborators(), {}, provider,
                                    ComposeSeams{&latch, {}});
  }

  sealing::AccountModeLatch latch{temp_.path() / "Elvarin.AccountMode"};
  std::shared_ptr<sealing::ContentModeProvider> provider;
};

TEST_F(ComposeTest, AComposedCoordinatorRunsAFullPass) {
  config.cache_owner_id = kAccount;
  settle("plaintext");
  const std::vector<std::string> ids = {core::uuid7(), core::uuid7()};
  seed_processed(ids[0], "first words");
  seed_processed(ids[1], "second words");
  // An abandoned recording the cleanup takes through the reads.
  const std::string shell = core::uuid7();
  Value untouched = fb::wire_meeting(shell, std::nullopt, "2025-01-01T09:00:00+00:00", "failed", "none");
  untouched["ended_at"] = nullptr;
  untouched["source"] = "manual";
  seed_meeting(untouched);
  backend.state().content().put_transcript(kAccount, shell,
                                           Value{{"representation", "plaintext"}, {"status", "failed"}});
  storage::AbandonedMeetingQueue(data_dir()).enqueue(shell, kAccount, config.server_url, std::nullopt, 0);

  SyncCoordinator coordinator = composed();
  coordinator.sync_all();

  EXPECT_EQ(backend.requests_to("DELETE", "/v1/meetings/" + shell + "/permanent").size(), 1u);
  std::vector<std::string> expected = ids;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(local_ids(), expected);
  for (const auto& [id, words] : {std::pair{ids[0], "first words"}, std::pair{ids[1], "second words"}}) {
    const auto meeting = store->get(id);
    ASSERT_TRUE(meeting);
    ASSERT_EQ(meeting->transcript.segments.size(), 1u);
    EXPECT_EQ(meeting->transcript.segments[0].text, words);
    ASSERT_TRUE(meeting->notes);
    EXPECT_EQ(meeting->notes->summary, words);
    EXPECT_EQ(meeting->representation, "plaintext");
  }
  const core::AppConfig saved = saved_config();
  EXPECT_TRUE(saved.sync_cursor);
  EXPECT_FALSE(saved.sync_baseline_pending);
  EXPECT_EQ(saved.sync_content_mode, "plaintext") << "the reads' latch was read";
  EXPECT_TRUE(coordinator.diagnostic_durable_commit);
  EXPECT_EQ(backend.requests_to("GET", "/v1/me").size(), 1u) << "the reads are bound to the configured owner";
}

// The reads are made for the owner the configuration names when composed:
// an owner change in the pass leaves them bound to the previous account.
TEST_F(ComposeTest, ReadsOfThePreviousOwnerFailThePassAsAnAccountMismatch) {
  config.cache_owner_id = core::uuid7();
  SyncCoordinator coordinator = composed();
  const auto refusal = raised<sealing::IntegrityRefusal>([&] { coordinator.sync_all(); });
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->reason(), sealing::IntegrityReason::ACCOUNT_MISMATCH);
  EXPECT_EQ(coordinator.diagnostic_stage, SyncStage::kContentMode);
  EXPECT_EQ(wipes, 1);
  EXPECT_FALSE(saved_config().sync_cursor);
}

// Without an owner yet, the reads settle their account from the server.
TEST_F(ComposeTest, AFirstPassBindsTheReadsToTheSignedInAccount) {
  settle("plaintext");
  const std::string id = core::uuid7();
  seed_processed(id, "words");
  SyncCoordinator coordinator = composed();
  coordinator.sync_all();
  EXPECT_EQ(config.cache_owner_id, kAccount);
  ASSERT_TRUE(store->get(id));
  EXPECT_EQ(store->get(id)->transcript.segments.at(0).text, "words");
}

// The reads settle on the account in the same canonical form as the pass.
TEST_F(ComposeTest, AFirstPassBindsTheReadsToTheCanonicalAccountId) {
  settle("plaintext");
  answer_me_with_id(fmt::format(" {}\t", kAccount));
  const std::string id = core::uuid7();
  seed_processed(id, "words");
  SyncCoordinator coordinator = composed();
  coordinator.sync_all();
  EXPECT_EQ(config.cache_owner_id, kAccount);
  ASSERT_TRUE(store->get(id));
  EXPECT_EQ(store->get(id)->transcript.segments.at(0).text, "words");
}

// The server's refusal of crash reports stops this process's reporting at
// once, with no stop handed in by the window.
TEST_F(ComposeTest, TheServersCrashReportRefusalStopsTheProcessGate) {
  config.cache_owner_id = kAccount;
  settle("plaintext");
  SyncCoordinator coordinator = composed();
  coordinator.sync_all();
  EXPECT_FALSE(saved_config().diagnostics_server_enabled);
  EXPECT_TRUE(core::crash::CrashGate::process().stopped());
}

}  // namespace
}  // namespace elvarin::sync
