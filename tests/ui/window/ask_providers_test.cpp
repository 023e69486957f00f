// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/shell/ask_providers.h"

#include <gtest/gtest.h>

#include "core/config/app_config.h"
#include "custody/custody_error.h"
#include "custody/custody_store_fixtures.h"
#include "security/key_vault_error.h"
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

TEST_F(AskProvidersTest, SpeakerRenamesComeFromEachStillCachedMeeting) {
  current_ = store_;
  core::Meeting renamed = storage::make_meeting("018f0000-0000-7000-8000-000000000003");
  renamed.speaker_renames = {{"S1", "Ada"}};
  store_->save(renamed);
  const ask::SpeakerRenamesByMeeting renames = ask_speaker_renames_provider(
      source(), "user-1")({"018f0000-0000-7000-8000-000000000003", "018f0000-0000-7000-8000-000000000001",
                           "018f0000-0000-7000-8000-000000000099"});
  EXPECT_EQ(renames, (ask::SpeakerRenamesByMeeting{
                         {"018f0000-0000-7000-8000-000000000001", {}},
                         {"018f0000-0000-7000-8000-000000000003", {{"S1", "Ada"}}},
                     }));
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
  expect_failure([this] { return ask_speaker_renames_provider(source(), "user-1")({}); }, "Ask account changed");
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

// Ask's custody gate over a custody store in a private folder.
class AskCustodyGateTest : public custody::StoreFixture {
 protected:
  void SetUp() override { owner_ = custody::kAccount; }

  std::shared_ptr<LocalCustodyReader> reader() {
    return std::make_shared<LocalCustodyReader>([this]() -> std::shared_ptr<custody::CustodyStore> {
      ++opened_;
      if (open_failure_) std::rethrow_exception(open_failure_);
      return make_store();
    });
  }
  std::function<bool()> gate(const std::string& account) {
    AskAccountSource source{[this] { return owner_; }, [] { return std::shared_ptr<storage::MeetingStore>(); }};
    return ask_custody_gate(source, account, reader());
  }

  std::optional<std::string> owner_;
  std::exception_ptr open_failure_;
  int opened_ = 0;
};

TEST_F(AskCustodyGateTest, PassesOnlyWithTheAccountKeyOnThisDevice) {
  struct Case {
    const char* name;
    std::optional<custody::CustodyRecordFields> record;
    bool passes;
  };
  std::vector<Case> cases;
  cases.push_back({"full", custody::full_fields(), true});
  cases.push_back({"paired, no recovery secret", custody::uk_only_fields(), true});
  cases.push_back({"words not confirmed", custody::pending_fields(), false});
  cases.push_back({"no custody", std::nullopt, false});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_store()->clear_custody(custody::kAccount);
    if (c.record) make_store()->save(custody::record_of(*c.record));
    EXPECT_EQ(gate(custody::kAccount)(), c.passes);
  }
}

TEST_F(AskCustodyGateTest, AnyFailureOrAnotherAccountAnswersFalse) {
  make_store()->save(custody::record_of(custody::full_fields()));
  ASSERT_TRUE(gate(custody::kAccount)());

  // The vault cannot be read, or cannot even be opened.
  vault_->fail_reads(std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
  EXPECT_FALSE(gate(custody::kAccount)());
  vault_->fail_reads(nullptr);
  open_failure_ = std::make_exception_ptr(std::runtime_error("no collection"));
  EXPECT_FALSE(gate(custody::kAccount)());
  open_failure_ = nullptr;

  // The operation account is no longer the configured one: nothing is read.
  opened_ = 0;
  owner_ = "someone-else";
  EXPECT_FALSE(gate(custody::kAccount)());
  owner_.reset();
  EXPECT_FALSE(gate(custody::kAccount)());
  EXPECT_FALSE(gate("")());
  EXPECT_EQ(opened_, 0);
}

TEST_F(AskCustodyGateTest, TheReaderOpensItsStoreOnceAndMapsForeignFailures) {
  auto counted = reader();
  EXPECT_FALSE(counted->read(std::nullopt).status.has_value());
  EXPECT_EQ(opened_, 0) << "no account, no vault";
  (void)counted->read(custody::kAccount);
  (void)counted->read(custody::kAccount);
  EXPECT_EQ(opened_, 1);

  open_failure_ = std::make_exception_ptr(std::runtime_error("no collection"));
  try {
    (void)reader()->read(custody::kAccount);
    ADD_FAILURE() << "read answered";
  } catch (const custody::CustodyError& error) {
    EXPECT_EQ(error.code(), custody::CustodyFailure::STORAGE_FAILURE);
  }
}

}  // namespace
}  // namespace elvarin::ui
