// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <string>

#include "custody/reconciliation.h"
#include "pairing_custody_fixtures.h"

namespace elvarin::pairing {
namespace {

using namespace testing;

using AckTest = PairingCustodyTest;

TEST_F(AckTest, EnvelopeIsWrittenOnceAndRetriesNeverReplaceIt) {
  store().save(make_record());
  const PairingCatalogueRow row = store().write_ack_envelope(make_envelope());
  EXPECT_TRUE(row.envelope_present);
  EXPECT_EQ(row.ack_created_at, kNow);
  ASSERT_TRUE(row.ack_reference.has_value());
  EXPECT_EQ(read_file(file(".ack.bin")).substr(0, 4), "ELA1");

  PairingAckEnvelope retry = make_envelope();
  retry.attempt_count = 3;
  retry.last_attempt = kNow + 4;
  EXPECT_EQ(store().write_ack_envelope(retry), row);
  PairingAckEnvelope other = make_envelope();
  other.ack[0] ^= std::byte{1};
  EXPECT_EQ(failure_of([&] { store().write_ack_envelope(other); }), "corrupt");
  EXPECT_EQ(names_in(folder()),
            (std::vector<std::string>{kSession + ".ack.bin", kSession + ".bin", kSession + ".json"}));
}

TEST_F(AckTest, FirstEnvelopeRefusals) {
  PairingAckEnvelope attempted = make_envelope();
  attempted.attempt_count = 1;
  EXPECT_EQ(failure_of([&] { store().write_ack_envelope(make_envelope()); }), "corrupt");  // no row
  store().save(make_record());
  EXPECT_EQ(failure_of([&] { store().write_ack_envelope(attempted); }), "corrupt");
  EXPECT_FALSE(fs::exists(file(".ack.bin")));
  store().begin_secret_deletion(kAccount, kSession);
  EXPECT_EQ(failure_of([&] { store().write_ack_envelope(make_envelope()); }), "deleted");
}

TEST_F(AckTest, AttemptsAndDeliveryLiveInTheRow) {
  store().save(make_record());
  store().write_ack_envelope(make_envelope());
  wall_ = kNow + 7;
  store().record_ack_attempt(kAccount, kSession);
  const std::optional<PairingAckEnvelope> read = store().ack_envelope(kAccount, kSession);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->attempt_count, 1);
  EXPECT_EQ(read->last_attempt, kNow + 7);
  EXPECT_EQ(read->ack, make_envelope().ack);

  const std::string receipt = receipt_of(make_envelope());
  EXPECT_EQ(failure_of([&] { store().record_ack_delivery(kAccount, kSession, std::string(64, 'e')); }), "corrupt");
  EXPECT_EQ(failure_of([&] { store().record_ack_delivery(kAccount, kSession, "ABC"); }), "corrupt");
  EXPECT_EQ(store().read_row(kAccount, kSession)->ack_attempt_count, 1);
  const PairingCatalogueRow delivered = store().record_ack_delivery(kAccount, kSession, receipt);
  EXPECT_TRUE(delivered.ack_delivered);
  EXPECT_EQ(delivered.ack_attempt_count, 2);
  EXPECT_EQ(store().record_ack_delivery(kAccount, kSession, receipt), delivered);
  EXPECT_EQ(store().record_ack_attempt(kAccount, kSession), delivered);
}

TEST_F(AckTest, LateAcceptanceNeverOverridesAnEnding) {
  const std::string receipt = receipt_of(make_envelope());
  struct Case {
    std::string name;
    std::function<void()> end;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"tombstone",
       [&] {
         store().write_tombstone({kAccount, kSession, PairingOutcome::CANCELLED, kNow});
       },
       "corrupt"},
      {"intent", [&] { store().begin_secret_deletion(kAccount, kSession); }, "deleted"},
      {"expired",
       [&] {
         PairingCatalogueRow r = *store().read_row(kAccount, kSession);
         r.phase = RowPhase::EXPIRED;
         store().write_row(r);
       },
       "corrupt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    store().save(make_record());
    store().write_ack_envelope(make_envelope());
    c.end();
    EXPECT_EQ(failure_of([&] { store().record_ack_delivery(kAccount, kSession, receipt); }), c.failure);
    EXPECT_FALSE(store().row(kAccount, kSession)->ack_delivered);
  }
}

TEST_F(AckTest, CommitWithoutARowStartsOneAndPrunesOldInstalls) {
  struct Case {
    std::string name;
    double installed_at;
    bool envelope;
    bool pruning;
  };
  const std::vector<Case> cases = {
      {"old, no envelope", kNow - 86400, false, true},
      {"recent", kNow - 86399, false, false},
      {"old, recent envelope", kNow - 90000, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    if (c.envelope) {
      store().save(make_record());
      store().write_ack_envelope(make_envelope(kSession, kNow - 10));
      fs::remove(file(".json"));
    }
    const PairingCatalogueRow row =
        store().record_commit(kAccount, installed_record(kSession, c.installed_at, receipt_of(make_envelope())));
    EXPECT_EQ(row.phase, RowPhase::INSTALLED);
    EXPECT_EQ(row.committed_at, c.installed_at);
    EXPECT_EQ(row.created_at, c.installed_at);
    EXPECT_TRUE(row.secrets_deleted);
    EXPECT_EQ(row.envelope_present, c.envelope);
    EXPECT_EQ(row.retention_pruning, c.pruning);
    EXPECT_EQ(store().row(kAccount, kSession), row);
  }
}

TEST_F(AckTest, CommitEvidenceIsWrittenOnceWithOneDigest) {
  store().save(make_record());
  const PairingCatalogueRow first =
      store().record_commit(kAccount, installed_record(kSession, kNow, std::string(64, 'a')));
  EXPECT_EQ(store().record_commit(kAccount, installed_record(kSession, kNow, std::string(64, 'a'))), first);
  EXPECT_EQ(
      failure_of([&] { store().record_commit(kAccount, installed_record(kSession, kNow, std::string(64, 'b'))); }),
      "corrupt");
  EXPECT_EQ(
      failure_of([&] { store().record_commit(kOtherAccount, installed_record(kSession, kNow, std::string(64, 'a'))); }),
      "corrupt");
  EXPECT_EQ(failure_of([&] {
              store().record_commit(kAccount,
                                    installed_record(kSession, kNow, std::string(64, 'a'), /*ambiguous=*/true));
            }),
            "corrupt");
}

TEST_F(AckTest, RepairTouchesNothingForARecordThatNamesNoInstall) {
  custody::CustodyRecordFields f = custody::uk_only_fields();
  f.installation = custody::InstallationStatus::staged(kSession);
  const custody::CustodyRecord staged = custody::CustodyRecord::make(std::move(f));
  vault_->fail_reads(std::make_exception_ptr(security::KeyVaultUnavailable(1)));
  EXPECT_EQ(store().repair_commit_evidence(kAccount, &staged), std::nullopt);
  EXPECT_EQ(store().repair_commit_evidence(kAccount, nullptr), std::nullopt);
  vault_->fail_reads(nullptr);
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(AckTest, RepairMarksADamagedSessionCorrupt) {
  store().save(make_record());
  store().write_ack_envelope(make_envelope());
  write_file(file(".ack.bin"), "ELA1 but damaged, and long enough to be a container");
  const custody::CustodyRecord installed = installed_record(kSession, kNow - 5, receipt_of(make_envelope()));
  const std::optional<PairingCatalogueRow> row = store().repair_commit_evidence(kAccount, &installed);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->phase, RowPhase::CORRUPT);
  EXPECT_EQ(store().repair_commit_evidence(kAccount, &installed), row);  // a corrupt row stays as it is
}

TEST_F(AckTest, PendingEnvelopesAreTheCommittedUndeliveredOnes) {
  const std::string mismatched = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a21";
  const std::string delivered = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a22";
  const std::string uncommitted = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a23";
  for (const std::string& s : {kSession, mismatched, delivered, uncommitted}) {
    store().save(make_record(s));
    store().write_ack_envelope(make_envelope(s));
  }
  store().record_commit(kAccount, installed_record(kSession, kNow, receipt_of(make_envelope())));
  store().record_commit(kAccount, installed_record(mismatched, kNow, std::string(64, 'f')));
  store().record_ack_delivery(kAccount, delivered, receipt_of(make_envelope()));
  store().record_commit(kAccount, installed_record(delivered, kNow, receipt_of(make_envelope())));

  const std::vector<PairingAckEnvelope> due = store().pending_ack_envelopes(kAccount);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].session_id, kSession);
  const PairingCatalogueRow corrupt = *store().row(kAccount, mismatched);
  EXPECT_EQ(corrupt.phase, RowPhase::CORRUPT);
  EXPECT_TRUE(corrupt.secrets_deleted);
  // Past the retention window nothing is due.
  wall_ = kNow + 86400;
  EXPECT_TRUE(store().pending_ack_envelopes(kAccount).empty());
  EXPECT_TRUE(store().pending_ack_envelopes(kOtherAccount).empty());
}

TEST_F(AckTest, StagingIsClearedOnlyWhenItIsThisSessionsToDiscard) {
  PairingCatalogueRow row = store().save(make_record());
  row.staging_session_id = kSession;
  store().write_row(row);
  stage(kSession);
  custody::Reconciliation unknown{{{kAccount, kSession, custody::InstallOutcome::UNKNOWN_COMMIT, std::nullopt}}};
  EXPECT_FALSE(store().clear_session_staging(kAccount, kSession, *custody_store(), unknown));
  custody::Reconciliation other{{{kAccount, kOtherSession, custody::InstallOutcome::STAGED, std::nullopt}}};
  EXPECT_FALSE(store().clear_session_staging(kAccount, kSession, *custody_store(), other));
  EXPECT_TRUE(store().row(kAccount, kSession)->staging_session_id.has_value());

  custody::Reconciliation mine{{{kAccount, kSession, custody::InstallOutcome::STAGED, std::nullopt}}};
  EXPECT_TRUE(store().clear_session_staging(kAccount, kSession, *custody_store(), mine));
  EXPECT_FALSE(store().row(kAccount, kSession)->staging_session_id.has_value());
  EXPECT_FALSE(vault_text(std::string(custody::kStagingPrefix) + kAccount).has_value());
  EXPECT_TRUE(store().clear_session_staging(kAccount, kSession, *custody_store(), mine));

  // A marker naming another session is damage.
  row = *store().row(kAccount, kSession);
  row.staging_session_id = kOtherSession;
  store().write_row(row);
  EXPECT_EQ(failure_of([&] { store().clear_session_staging(kAccount, kSession, *custody_store(), mine); }), "corrupt");
  EXPECT_EQ(store().discard_ambiguous_staging(row).staging_session_id, std::nullopt);
}

}  // namespace
}  // namespace elvarin::pairing
