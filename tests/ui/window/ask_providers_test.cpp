// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/ask_providers.h"

#include <gtest/gtest.h>

#include "core/config/app_config.h"
#include "storage/encrypted_meeting_store.h"
#include "storage/store_test_support.h"
#include "support/fault_vault.h"
#include "support/temp_dir.h"

namespace elvarin::ui {
namespace {

class AskProvidersTest : public ::testing::Test {
 protected:
  AskProvidersTest() {
    config_.cache_owner_id = "user-1";
    store_ = std::make_shared<storage::EncryptedMeetingStore>(vault_, temp_.path());
    core::Meeting kept = storage::make_meeting("018f0000-0000-7000-8000-000000000001");
    kept.revision = 4;
    core::Meeting trashed = storage::make_meeting("018f0000-0000-7000-8000-000000000002");
    trashed.trashed_at = "2026-03-02T09:00:00Z";
    trashed.revision = 2;
    store_->save(kept);
    store_->save(trashed);
  }

  AskAccountSource source() {
    return AskAccountSource{[this] { return config_.cache_owner_id; }, [this] { return current_; }};
  }

  test_support::TempDir temp_;
  test_support::FaultVault vault_;
  core::AppConfig config_;
  std::shared_ptr<storage::EncryptedMeetingStore> store_;
  std::shared_ptr<storage::MeetingStore> current_ = store_;
};

TEST_F(AskProvidersTest, TheCorpusLeavesTrashOutAndCountsWhatItSearched) {
  current_ = store_;
  const ask::AskCorpusSnapshot all = ask_corpus_provider(source(), "user-1", "all", std::nullopt)();
  EXPECT_EQ(all.account_id(), "user-1");
  ASSERT_EQ(all.meetings().size(), 1u);
  EXPECT_EQ(all.meetings()[0].id, "018f0000-0000-7000-8000-000000000001");
  EXPECT_EQ(all.meetings_searched(), 1);
  EXPECT_EQ(all.meetings_skipped_unreadable(), 0);

  // A meeting scope bound to a meeting in Trash searches nothing.
  const ask::AskCorpusSnapshot trashed =
      ask_corpus_provider(source(), "user-1", "meeting", "018f0000-0000-7000-8000-000000000002")();
  EXPECT_TRUE(trashed.meetings().empty());
  EXPECT_EQ(trashed.meetings_searched(), 0);
}

TEST_F(AskProvidersTest, FreshnessListsRevisionsAndTrashForTheAccount) {
  current_ = store_;
  const AskFreshnessReading reading = ask_freshness_provider(
      source(), "user-1")({"018f0000-0000-7000-8000-000000000001", "018f0000-0000-7000-8000-000000000002",
                           "018f0000-0000-7000-8000-000000000099"});
  EXPECT_EQ(reading.account_id, "user-1");
  ASSERT_EQ(reading.meetings.size(), 2u);
  EXPECT_EQ(reading.meetings.at("018f0000-0000-7000-8000-000000000001"), (ask::AskFreshness{4, false}));
  EXPECT_EQ(reading.meetings.at("018f0000-0000-7000-8000-000000000002"), (ask::AskFreshness{2, true}));
}

TEST_F(AskProvidersTest, AnotherAccountOrAnotherCacheFailsTheWholeRead) {
  current_ = store_;
  const auto expect_failure = [](const auto& read, const char* message) {
    try {
      (void)read();
      ADD_FAILURE() << "read answered";
    } catch (const core::RuntimeError& error) {
      EXPECT_STREQ(error.what(), message);
    }
  };
  config_.cache_owner_id = "user-2";
  expect_failure(ask_corpus_provider(source(), "user-1", "all", std::nullopt), "Ask account changed");
  expect_failure([this] { return ask_freshness_provider(source(), "user-1")({}); }, "Ask account changed");
  expect_failure(ask_corpus_provider(source(), "", "all", std::nullopt), "Ask account changed");

  config_.cache_owner_id = "user-1";
  int reads = 0;
  AskAccountSource swapping{[this] { return config_.cache_owner_id; },
                            [this, &reads]() -> std::shared_ptr<storage::MeetingStore> {
                              // The store is replaced between the start and the end of the read.
                              return ++reads == 1 ? current_
                                                  : std::make_shared<storage::EncryptedMeetingStore>(
                                                        vault_, temp_.path() / "other");
                            }};
  expect_failure(ask_corpus_provider(swapping, "user-1", "all", std::nullopt), "Ask cache changed");
}

}  // namespace
}  // namespace elvarin::ui
