// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <string>

#include "pairing_store_fixtures.h"

namespace elvarin::pairing {
namespace {

using namespace testing;

using DeletionTest = PairingStoreTest;

TEST_F(DeletionTest, BeginningTwiceLeavesOneIntent) {
  store().begin_secret_deletion(kAccount, kSession);
  store().begin_secret_deletion(kAccount, kSession);
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{kSession + ".delete.pending"});
  EXPECT_EQ(read_file(file(".delete.pending")), "{}");
}

TEST_F(DeletionTest, DeleteSecretsKeepsTheRowAndTheAckEvidence) {
  store().save(make_record());
  store().write_ack_envelope(make_envelope());
  store().delete_secrets(kAccount, kSession);
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{kSession + ".ack.bin", kSession + ".json"}));
  EXPECT_FALSE(vault_text(manifest_name()).has_value());
  EXPECT_TRUE(vault_text(manifest_name() + ".ack").has_value());
  const std::optional<PairingCatalogueRow> row = store().read_row(kAccount, kSession);
  ASSERT_TRUE(row.has_value());
  EXPECT_TRUE(row->secrets_deleted);
  EXPECT_EQ(row->phase, RowPhase::CREATED);
  EXPECT_EQ(failure_of([&] { store().read(kAccount, kSession); }), "deleted");
  // The envelope stays readable as evidence.
  EXPECT_TRUE(store().ack_envelope(kAccount, kSession).has_value());
}

TEST_F(DeletionTest, DeleteSecretsWithoutARowLeavesAPlaceholderThatPruningRemoves) {
  store().begin_secret_deletion(kAccount, kSession);
  store().delete_secrets(kAccount, kSession);
  EXPECT_EQ(store().read_row(kAccount, kSession), placeholder_row(kAccount, kSession, RowPhase::TERMINAL));
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{kSession + ".json"});
  EXPECT_EQ(store().prune_retention(), (std::vector<std::pair<std::string, std::string>>{{kAccount, kSession}}));
  EXPECT_TRUE(names_in(folder()).empty());
  EXPECT_TRUE(vault_text(catalogue_name()).has_value());  // the catalogue key stays
}

TEST_F(DeletionTest, DrainKeepsWhatTheVaultCouldNotDelete) {
  store().save(make_record(kSession));
  store().save(make_record(kOtherSession));
  store().begin_secret_deletion(kAccount, kSession);
  store().begin_secret_deletion(kAccount, kOtherSession);
  vault_->fail_deletes(std::make_exception_ptr(security::KeyVaultUnavailable(3)));
  EXPECT_EQ(store().drain_deletion_intents(),
            (std::vector<std::pair<std::string, std::string>>{{kAccount, kSession}, {kAccount, kOtherSession}}));
  EXPECT_TRUE(fs::exists(file(".delete.pending")));
  EXPECT_EQ(failure_of([&] { store().delete_secrets(kAccount, kSession); }), "unavailable:-1");
  vault_->fail_deletes(nullptr);
  EXPECT_TRUE(store().drain_deletion_intents().empty());
  EXPECT_FALSE(fs::exists(file(".delete.pending")));
  EXPECT_FALSE(fs::exists(file(".bin", kOtherSession)));
}

TEST_F(DeletionTest, TombstoneOutcomesAndTheirPhases) {
  struct Case {
    PairingOutcome outcome;
    RowPhase phase;
  };
  const std::vector<Case> cases = {{PairingOutcome::EXPIRED, RowPhase::EXPIRED},
                                   {PairingOutcome::CANCELLED, RowPhase::TERMINAL},
                                   {PairingOutcome::CORRUPT, RowPhase::CORRUPT},
                                   {PairingOutcome::INSTALLED, RowPhase::INSTALLED},
                                   {PairingOutcome::CHECKPOINT_DIVERGENCE, RowPhase::TERMINAL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(to_token(c.outcome)));
    reset();
    store().save(make_record());
    const PairingCatalogueRow row = store().write_tombstone({kAccount, kSession, c.outcome, kNow + 5});
    EXPECT_EQ(row.phase, c.phase);
    EXPECT_EQ(row.tombstone_at, kNow + 5);
    EXPECT_EQ(events_, (std::vector<PairingTombstone>{{kAccount, kSession, c.outcome, kNow + 5}}));
    // The same outcome again writes nothing and tells nobody.
    EXPECT_EQ(store().write_tombstone({kAccount, kSession, c.outcome, kNow + 9}), row);
    EXPECT_EQ(events_.size(), 1u);
    EXPECT_EQ(store().tombstones(), (std::vector<PairingTombstone>{{kAccount, kSession, c.outcome, kNow + 5}}));
  }
}

TEST_F(DeletionTest, OnlyAnUncommittedInstallMayBecomeARefusalOnce) {
  store().save(make_record());
  store().write_tombstone({kAccount, kSession, PairingOutcome::INSTALLED, kNow + 1});
  const PairingCatalogueRow rejected =
      store().write_tombstone({kAccount, kSession, PairingOutcome::REJECTED, kNow + 2});
  EXPECT_EQ(rejected.phase, RowPhase::TERMINAL);
  EXPECT_EQ(rejected.tombstone_at, kNow + 1);
  EXPECT_EQ(failure_of([&] {
              store().write_tombstone({kAccount, kSession, PairingOutcome::CANCELLED, kNow});
            }),
            "corrupt");
  EXPECT_EQ(failure_of([&] {
              store().write_tombstone({kAccount, kSession, PairingOutcome::INSTALLED, kNow});
            }),
            "corrupt");

  // After commit evidence, not even once.
  PairingCatalogueRow committed = store().save(make_record(kOtherSession));
  committed.committed_at = kNow;
  committed.receipt_digest = std::string(64, 'a');
  store().write_row(committed);
  store().write_tombstone({kAccount, kOtherSession, PairingOutcome::INSTALLED, kNow});
  EXPECT_EQ(failure_of([&] {
              store().write_tombstone({kAccount, kOtherSession, PairingOutcome::REJECTED, kNow});
            }),
            "corrupt");
  // No row: nothing to record on.
  EXPECT_EQ(
      failure_of([&] {
        store().write_tombstone({kAccount, "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a77", PairingOutcome::REJECTED, kNow});
      }),
      "corrupt");
}

TEST_F(DeletionTest, CallbackFailureFailsTheOperationButTheRowStays) {
  store().save(make_record());
  PairingSessionSecrets::Options o = options();
  o.on_custody_event = [](const PairingTombstone&) { throw std::runtime_error("listener"); };
  PairingSessionSecrets failing(vault_, std::move(o));
  EXPECT_EQ(failure_of([&] {
              failing.write_tombstone({kAccount, kSession, PairingOutcome::MISMATCH, kNow});
            }),
            "storage_failure");
  EXPECT_TRUE(store().read_row(kAccount, kSession)->tombstone_present);
}

TEST_F(DeletionTest, MarkCorruptWritesAFreshRowForAnUnreadableOne) {
  store().save(make_record());
  write_file(file(".json"), "garbage");
  wall_ = kNow + 3;
  const PairingCatalogueRow row = store().mark_corrupt(kAccount, kSession);
  EXPECT_EQ(row.phase, RowPhase::CORRUPT);
  EXPECT_TRUE(row.secrets_deleted);
  EXPECT_EQ(row.created_at, kNow + 3);
  EXPECT_EQ(store().row(kAccount, kSession), row);
  EXPECT_TRUE(fs::exists(file(".bin")));  // files go through delete_secrets
}

TEST_F(DeletionTest, PruningWaitsForTheRetentionWindowAndRemovesTheRowLast) {
  store().save(make_record());
  store().write_ack_envelope(make_envelope(kSession, kNow + 100));
  store().write_tombstone({kAccount, kSession, PairingOutcome::CANCELLED, kNow + 50});
  store().delete_secrets(kAccount, kSession);
  const double end = kNow + 100 + 86400;
  EXPECT_EQ(PairingSessionSecrets::retention_end(*store().read_row(kAccount, kSession)), end);
  wall_ = end - 1;
  EXPECT_TRUE(store().prune_retention().empty());
  EXPECT_TRUE(fs::exists(file(".ack.bin")));
  wall_ = end;
  EXPECT_EQ(store().prune_retention().size(), 1u);
  EXPECT_TRUE(names_in(folder()).empty());
  EXPECT_FALSE(vault_text(manifest_name() + ".ack").has_value());
}

TEST_F(DeletionTest, PruningSkipsStagedIntentAndLiveRows) {
  const std::string staged = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a10";
  const std::string pending = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a11";
  const std::string live = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a12";
  for (const std::string& s : {staged, pending, live}) store().save(make_record(s));
  PairingCatalogueRow row = *store().read_row(kAccount, staged);
  row.secrets_deleted = true;
  row.staging_session_id = staged;
  store().write_row(row);
  row = *store().read_row(kAccount, pending);
  row.secrets_deleted = true;
  store().write_row(row);
  store().begin_secret_deletion(kAccount, pending);
  wall_ = kNow + 10 * 86400;
  // The live row expires on the way, but its secrets are still there.
  EXPECT_TRUE(store().prune_retention().empty());
  EXPECT_EQ(store().catalogue().size(), 3u);
}

TEST_F(DeletionTest, RowAlreadyBeingPrunedFinishesWithoutTheClock) {
  PairingCatalogueRow row = store().save(make_record());
  row.secrets_deleted = true;
  row.retention_pruning = true;
  row.tombstone_present = true;
  row.tombstone_at = kNow + 1000;
  store().write_row(row);
  EXPECT_EQ(store().prune_retention().size(), 1u);
  EXPECT_FALSE(fs::exists(file(".json")));
}

}  // namespace
}  // namespace elvarin::pairing
