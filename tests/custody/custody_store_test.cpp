// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Vault entries, reads, direct writes and the backup acknowledgement.
#include "custody/custody_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "custody/backup_ack.h"
#include "custody/custody_record_text.h"
#include "custody/custody_vault.h"
#include "custody_fixtures.h"
#include "custody_store_fixtures.h"
#include "security/file_vault.h"
#include "security/key_vault_error.h"
#include "security/keyring_vault.h"
#include "support/fault_keyring_backend.h"

namespace elvarin::custody {
namespace {

// Reads in this file pass this purpose, except where a test checks a value outside the set, so a
// refusal elsewhere comes from the entry, the vault or the account and not from the purpose.
constexpr CustodyPurpose kRead = CustodyPurpose::REVEAL_AFTER_REAUTHENTICATION;

// Each failure is held as an exception_ptr so that a test can hand it to vault_ before the call
// that is meant to meet it. The store turns this one into storage_failure and the one below into
// locked.
std::exception_ptr unavailable() { return std::make_exception_ptr(security::KeyVaultUnavailable(-1)); }
std::exception_ptr interaction() { return std::make_exception_ptr(security::KeyVaultInteractionRequired()); }

class CustodyStoreTest : public StoreFixture {};

TEST_F(CustodyStoreTest, RefusesEveryVaultButTheCustodyHandleAndPlainKinds) {
  const auto fake = std::make_shared<test_support::FaultKeyringBackend>();
  const auto build = [&](std::shared_ptr<security::KeyVault> vault) {
    // Construction alone is under test. No method is called on the store, so the result is the
    // token of the constructor's refusal, or "none" when it accepted the vault.
    return failure_of([&] { CustodyStore store(std::move(vault)); });
  };
  EXPECT_EQ(build(std::make_shared<security::KeyringVault>(std::string(security::kServiceName),
                                                           security::KeyringVault::kDefaultReadTimeout,
                                                           security::KeyringVault::kDefaultWriteTimeout, fake)),
            "domain_conflict");
  // The right service name is not enough: only the one process handle.
  EXPECT_EQ(build(std::make_shared<security::KeyringVault>(std::string(security::kCustodyServiceName),
                                                           security::KeyringVault::kDefaultReadTimeout,
                                                           security::KeyringVault::kDefaultWriteTimeout, fake)),
            "domain_conflict");
  EXPECT_EQ(build(std::make_shared<security::FileVault>(temp_.path() / "dev-vault")), "storage_failure");
  EXPECT_EQ(build(std::make_shared<security::InMemoryVault>()), "none");
  // This handle is a KeyringVault too, as the next test shows, under the custody service. It
  // passes because it is the process handle; the vault built above with the same
  // kCustodyServiceName does not.
  EXPECT_EQ(build(create_custody_vault()), "none");
  // Both keyring vaults share this backend, so a count of zero shows they were turned away before
  // the keyring was touched.
  EXPECT_EQ(fake->calls(), 0);
}

TEST_F(CustodyStoreTest, TheCustodyVaultIsOneProcessHandleUnderItsOwnService) {
  const std::shared_ptr<security::KeyVault> first = create_custody_vault();
  // Comparing shared pointers compares addresses, so this asks for the same object and not merely
  // for an equal one.
  EXPECT_EQ(create_custody_vault(), first);
  const auto* keyring = dynamic_cast<const security::KeyringVault*>(first.get());
  // The cast gives null for another kind of vault, and the ASSERT leaves the test before the
  // pointer is used.
  ASSERT_NE(keyring, nullptr);
  EXPECT_EQ(keyring->service(), "Elvarin.Custody");
}

TEST_F(CustodyStoreTest, SavesAndReadsALiveRecord) {
  const auto store = make_store();
  // An account with no entry reads as an empty optional, not as an error. That is why a damaged
  // entry has to throw: otherwise a caller could not tell the two apart.
  EXPECT_FALSE(store->read_status(kAccount).has_value());
  EXPECT_FALSE(store->read_record(kAccount, kRead).has_value());
  const CustodyRecord record = record_of(identity_fields());
  store->save(record);
  EXPECT_EQ(store->read_record(kAccount, kRead), record);
  EXPECT_EQ(store->read_status(kAccount), record.metadata());
  // The entry holds exactly the stored text of the record.
  EXPECT_EQ(vault_->text(entry(CustodyStore::account_prefix)), std::string(encode_record(record).text()));
  // An upper-case id is the same account.
  std::string upper = kAccount;
  // Only the hex letters change, since toupper leaves digits and hyphens alone. The read finds the
  // record only if the id is folded before the entry name is built from it.
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(store->read_record(upper, kRead), record);
}

TEST_F(CustodyStoreTest, ReadsRefuseAnInvalidAccountAndAPurposeOutsideTheSet) {
  const auto store = make_store();
  EXPECT_EQ(failure_of([&] { store->read_status("not-an-account"); }), "invalid_account_id");
  // The id is well formed, but its version digit is 4 where kAccount has 7, so the shape of a UUID
  // alone is not enough.
  EXPECT_EQ(failure_of([&] { store->read_record("0190a5d1-7c2e-4a4b-9f00-3c5d7e8f9a01", kRead); }),
            "invalid_account_id");
  // Nothing is saved for the account, yet the answer is corrupt and not an empty optional. The
  // purpose must therefore be checked before absence is reported.
  EXPECT_EQ(failure_of([&] { store->read_record(kAccount, static_cast<CustodyPurpose>(9)); }), "corrupt");
  EXPECT_EQ(failure_of([&] { store->read_observation(kAccount, static_cast<CustodyPurpose>(9)); }), "corrupt");
}

// Whatever is wrong with a stored text, it is refused, never read as no
// record, and nothing is rewritten.
TEST_F(CustodyStoreTest, DamagedEntriesAreRefusedNeverReadAsAbsent) {
  const auto store = make_store();
  const std::string good(encode_record(record_of(full_fields())).text());
  const std::string name = entry(CustodyStore::account_prefix);
  struct Damaged {
    std::string label;
    std::string text;
    std::string code;
  };
  // The last case puts spaces before a good text. JSON allows leading whitespace, so the content
  // would still parse and only the length is wrong, which gives storage_failure where the other
  // cases give corrupt.
  const std::vector<Damaged> cases = {
      {"empty", "", "corrupt"},
      {"not json", "{", "corrupt"},
      {"truncated", good.substr(0, good.size() / 2), "corrupt"},
      {"newer version", R"({"version":3})", "corrupt"},
      {"other account",
       std::string(encode_record(record_of([] {
                     CustodyRecordFields f = full_fields();
                     // This record is valid in itself but lies under the entry name of kAccount.
                     // It is refused only because the account inside the text is compared with the
                     // account asked for.
                     f.account_id = kOtherAccount;
                     return f;
                   }()))
                       .text()),
       "corrupt"},
      {"over one vault value", std::string(1281, ' ') + good, "storage_failure"},
  };
  for (const Damaged& damaged : cases) {
    vault_->put(name, damaged.text);
    EXPECT_EQ(failure_of([&] { store->read_status(kAccount); }), damaged.code) << damaged.label;
    EXPECT_EQ(failure_of([&] { store->read_record(kAccount, kRead); }), damaged.code) << damaged.label;
    // A save is refused as well, although it brings a good record. It has to look at the stored
    // entry before writing, so damage is not silently overwritten.
    EXPECT_EQ(failure_of([&] { store->save(record_of(full_fields())); }), damaged.code) << damaged.label;
    // The raw text is compared after all three calls, so a repair or deletion by any one of them
    // would show here.
    EXPECT_EQ(vault_->text(name), damaged.text) << damaged.label;
  }
}

TEST_F(CustodyStoreTest, VaultFailuresMapToLockedAndStorageFailure) {
  const auto store = make_store();
  vault_->fail_reads(interaction());
  EXPECT_EQ(failure_of([&] { store->read_status(kAccount); }), "locked");
  vault_->fail_reads(unavailable());
  EXPECT_EQ(failure_of([&] { store->read_record(kAccount, kRead); }), "storage_failure");
  // The read failure stays set until it is healed. Since save reads the entry first, it would
  // otherwise stop with storage_failure and never reach the write that is to fail.
  vault_->heal();
  vault_->fail_writes_to(entry(CustodyStore::account_prefix), interaction());
  EXPECT_EQ(failure_of([&] { store->save(record_of(full_fields())); }), "locked");
  // A write that failed leaves no entry behind, so the account still counts as having no record.
  EXPECT_FALSE(vault_->text(entry(CustodyStore::account_prefix)).has_value());
}

TEST_F(CustodyStoreTest, ObservationsCarryAGenerationThatOnlyGrows) {
  const auto store = make_store();
  // Another account than any other test touches: generations are per process.
  const std::string fresh = "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a77";
  CustodyRecordFields fields = full_fields();
  fields.account_id = fresh;
  EXPECT_EQ(store->read_observation(fresh, kRead).generation, 0);
  store->save(record_of(fields));
  const CustodyObservation after = store->read_observation(fresh, kRead);
  EXPECT_EQ(after.generation, 1);
  EXPECT_EQ(after.record, record_of(fields));
  // Deleting counts as a change just as saving does. The generation goes from 0 before the save to
  // 1 after it and 2 after the clear, so an absent record at 2 differs from one never seen at 0.
  store->clear_custody(fresh);
  EXPECT_EQ(store->read_observation(fresh, kRead).generation, 2);
  // Another handle shares the counter.
  EXPECT_EQ(make_store()->read_observation(fresh, kRead).generation, 2);
}

TEST_F(CustodyStoreTest, ReplaceIsACompareAndSetOfTheWholeRecord) {
  const auto store = make_store();
  const CustodyRecord live = record_of(full_fields());
  CustodyRecordFields next_fields = full_fields();
  next_fields.captured_at = 1767225999.0;
  const CustodyRecord next = record_of(next_fields);
  // With no entry to compare against, replace gives missing and does not create the record, unlike
  // save.
  EXPECT_EQ(failure_of([&] { store->replace(live, next); }), "missing");
  store->save(live);
  CustodyRecordFields other_words = full_fields();
  // The expected record differs from the stored one in the recovery secret alone, so the
  // comparison has to cover the secrets and not just the metadata.
  other_words.recovery_secret = secret_run(0x10, 16);
  EXPECT_EQ(failure_of([&] { store->replace(record_of(other_words), next); }), "record_changed");
  CustodyRecordFields elsewhere = full_fields();
  elsewhere.account_id = kOtherAccount;
  // Here the expected record does match the stored one. The refusal comes from the new record
  // naming another account, which a replace may not switch to.
  EXPECT_EQ(failure_of([&] { store->replace(live, record_of(elsewhere)); }), "domain_conflict");
  // The same expected record still matches, which shows that the refused attempts above changed
  // nothing.
  store->replace(live, next);
  EXPECT_EQ(store->read_record(kAccount, kRead), next);
}

TEST_F(CustodyStoreTest, AttachKeyIdentityAddsItToAKeylessFullRecord) {
  const auto store = make_store();
  const CustodyRecord keyless = record_of(full_fields());
  store->save(keyless);
  const CustodyRecord attached = store->attach_key_identity(keyless, kKeyId, unit().bytes(), sample_blob());
  EXPECT_EQ(attached.key_id(), kKeyId);
  EXPECT_EQ(store->read_record(kAccount, kRead), attached);
  // The expected record equals the stored one this time, so it is not stale. It is refused because
  // it already has a key identity, and attaching does not overwrite one.
  EXPECT_EQ(failure_of([&] { store->attach_key_identity(attached, kKeyId, unit().bytes(), sample_blob()); }),
            "record_changed");
}

TEST_F(CustodyStoreTest, AttachKeyIdentityRefusesAnotherUnitStaleRecordsAndOtherAccounts) {
  const auto store = make_store();
  const CustodyRecord keyless = record_of(full_fields());
  store->save(keyless);
  security::SecureBytes other_unit = unit();
  // Flipping one bit keeps the length right, so this refusal depends on the content of the unit.
  // The next case is the reverse: correct leading bytes, but only 64 of them.
  other_unit.bytes()[5] ^= std::byte{1};
  EXPECT_EQ(failure_of([&] { store->attach_key_identity(keyless, kKeyId, other_unit.bytes(), sample_blob()); }),
            "corrupt");
  EXPECT_EQ(failure_of([&] { store->attach_key_identity(keyless, kKeyId, unit().bytes().first(64), sample_blob()); }),
            "corrupt");
  EXPECT_EQ(failure_of([&] { store->attach_key_identity(keyless, "not-a-key", unit().bytes(), sample_blob()); }),
            "corrupt");
  CustodyRecordFields stale = full_fields();
  // Only the capture time differs from the stored record, and that is enough to make the expected
  // record stale.
  stale.captured_at = 5.0;
  EXPECT_EQ(failure_of([&] { store->attach_key_identity(record_of(stale), kKeyId, unit().bytes(), sample_blob()); }),
            "record_changed");
  // The store was built before this change and still sees it, so the active account is asked for
  // at the time of the call and not fixed at construction.
  active_ = kOtherAccount;
  EXPECT_EQ(failure_of([&] { store->attach_key_identity(keyless, kKeyId, unit().bytes(), sample_blob()); }),
            "domain_conflict");
  // The other account is still active here, yet the live record can be read. Attaching depends on
  // the active account, while read_record does not.
  EXPECT_EQ(store->read_record(kAccount, kRead), keyless);
}

TEST_F(CustodyStoreTest, OnlyClearRecordAmbiguityRemovesAMarker) {
  const auto store = make_store();
  CustodyRecordFields marked = full_fields();
  marked.ambiguity_marker = PendingPromote(kSession, kDigestA);
  const CustodyRecord live = record_of(marked);
  store->save(live);
  // The marker blocks read_status but not read_record, so code that has to resolve the ambiguity
  // can still get at the record.
  EXPECT_EQ(failure_of([&] { store->read_status(kAccount); }), "record_changed");
  // A record with the marker is still readable as it is.
  EXPECT_EQ(store->read_record(kAccount, kRead), live);
  // Saving a record without the marker would drop it as a side effect, so save refuses.
  EXPECT_EQ(failure_of([&] { store->save(record_of(full_fields())); }), "record_changed");
  CustodyRecordFields other_outbox = copy_of(marked);
  // The marker is kept here, but the outbox is a different one, and save refuses that too while a
  // marker is present. A new capture time, tried next, is allowed.
  other_outbox.ack_outbox = AckOutbox(kSession, kDigestB);
  EXPECT_EQ(failure_of([&] { store->save(record_of(other_outbox)); }), "record_changed");
  CustodyRecordFields same_marker = copy_of(marked);
  same_marker.captured_at = 2.0;
  store->save(record_of(same_marker));
  // The save just above moved captured_at to 2.0, so the first record is no longer the stored one.
  // The caller must pass the current record to clear its marker.
  EXPECT_EQ(failure_of([&] { store->clear_record_ambiguity(live); }), "record_changed");
  const CustodyRecord cleared = store->clear_record_ambiguity(record_of(same_marker));
  EXPECT_FALSE(cleared.ambiguity_marker().has_value());
  EXPECT_EQ(store->read_status(kAccount), cleared.metadata());
  // The record passed is current but has no marker left, so a second clear is refused and not
  // treated as done.
  EXPECT_EQ(failure_of([&] { store->clear_record_ambiguity(cleared); }), "record_changed");
}

TEST_F(CustodyStoreTest, ClearCustodyDeletesTheLiveEntryAndTheAcknowledgementOnly) {
  const auto store = make_store();
  // Clearing an account that has nothing stored is not an error.
  store->clear_custody(kAccount);
  CustodyRecordFields fields = full_fields();
  fields.checkpoint = checkpoint_list({checkpoint_entry(4)});
  store->save(record_of(fields));
  store->stage_install(staged_of(uk_only_fields()), kSession);
  store->save_backup_ack(BackupAck{kAccount, kKeyId, 1, std::nullopt});
  store->clear_custody(kAccount);
  EXPECT_FALSE(vault_->text(entry(CustodyStore::account_prefix)).has_value());
  EXPECT_FALSE(vault_->text(entry(BACKUP_ACK_PREFIX)).has_value());
  // The staged install, the overflow key and one container outlive the clear, so a caller must not
  // take clear_custody for a full wipe of the account.
  EXPECT_TRUE(vault_->text(entry(CustodyStore::staging_prefix)).has_value());
  EXPECT_TRUE(vault_->text(entry(CustodyStore::overflow_key_prefix)).has_value());
  EXPECT_EQ(containers().size(), 1U);
}

TEST_F(CustodyStoreTest, BackupAcknowledgementFollowsTheActiveAccount) {
  const auto store = make_store();
  const BackupAck ack{kAccount, kKeyId, 1, 1767225600.0};
  store->save_backup_ack(ack);
  EXPECT_EQ(store->load_backup_ack(kAccount), ack);
  BackupAck other = ack;
  other.account_id = kOtherAccount;
  // For an account that is not the active one, each call answers in its own way: load returns
  // nothing, save gives storage_failure and clear gives domain_conflict.
  EXPECT_FALSE(store->load_backup_ack(kOtherAccount).has_value());
  EXPECT_EQ(failure_of([&] { store->save_backup_ack(other); }), "storage_failure");
  EXPECT_EQ(failure_of([&] { store->clear_backup_ack(kOtherAccount); }), "domain_conflict");
  EXPECT_FALSE(vault_->text(entry(BACKUP_ACK_PREFIX, kOtherAccount)).has_value());
  // Without a source every valid account works.
  CustodyStore sourceless(vault_, CustodyStore::Options{{}, root(), {}, {}});
  sourceless.save_backup_ack(other);
  EXPECT_EQ(sourceless.load_backup_ack(kOtherAccount), other);
  sourceless.clear_backup_ack(kOtherAccount);
  EXPECT_FALSE(sourceless.load_backup_ack(kOtherAccount).has_value());
  // An id that is not a valid account follows the same split even without a source: load returns
  // nothing, while save throws.
  EXPECT_FALSE(sourceless.load_backup_ack("nobody").has_value());
  EXPECT_EQ(failure_of([&] { sourceless.save_backup_ack(BackupAck{"nobody"}); }), "storage_failure");
}

TEST_F(CustodyStoreTest, ADamagedOrUnreadableAcknowledgementLoadsAsNothing) {
  const auto store = make_store();
  vault_->put(entry(BACKUP_ACK_PREFIX), "{damaged");
  EXPECT_FALSE(store->load_backup_ack(kAccount).has_value());
  vault_->fail_reads(interaction());
  // The same vault failure makes read_status throw locked. An acknowledgement that cannot be read
  // simply counts as not given.
  EXPECT_FALSE(store->load_backup_ack(kAccount).has_value());
}

TEST_F(CustodyStoreTest, RecordsSurviveWithoutAnActiveAccount) {
  const auto store = make_store();
  // The source is still there but names nobody, which is stricter than having no source. Live
  // records keep working, while reading or staging an install gives domain_conflict.
  active_.reset();
  store->save(record_of(full_fields()));
  EXPECT_EQ(store->read_record(kAccount, kRead), record_of(full_fields()));
  EXPECT_EQ(failure_of([&] { store->read_staged_record(kAccount, kRead); }), "domain_conflict");
  EXPECT_EQ(failure_of([&] { store->stage_install(staged_of(full_fields()), kSession); }), "domain_conflict");
}

TEST_F(CustodyStoreTest, AFailingActiveAccountSourceIsMappedNotPassedOn) {
  CustodyStore::Options options;
  options.checkpoints_folder = root();
  // A vault error raised inside the source ends up as locked, the same token as when the vault
  // itself raises it.
  options.active_account = []() -> std::optional<std::string> { throw security::KeyVaultInteractionRequired(); };
  CustodyStore store(vault_, options);
  EXPECT_EQ(failure_of([&] { store.read_staged_record(kAccount, kRead); }), "locked");
  // The source answers, but not with a valid account id. That counts as a mismatch with the
  // requested account, so the code is domain_conflict and not invalid_account_id.
  options.active_account = []() -> std::optional<std::string> { return std::string("garbage"); };
  CustodyStore garbage(vault_, options);
  EXPECT_EQ(failure_of([&] { garbage.read_staged_record(kAccount, kRead); }), "domain_conflict");
}

// A caller's own fence, raised through the active-account check.
class CallerFence final : public core::RuntimeError, public CustodyCallerFence {
 public:
  CallerFence() : core::RuntimeError("fence") {}
};

TEST_F(CustodyStoreTest, ACallersFenceFromTheActiveAccountCheckPassesThroughAndStagesNothing) {
  CustodyStore::Options options;
  options.checkpoints_folder = root();
  options.active_account = []() -> std::optional<std::string> { throw CallerFence(); };
  CustodyStore store(vault_, options);
  // The exception must arrive with its own type. The vault error thrown from the same place in the
  // test above is turned into a custody code instead.
  EXPECT_THROW(store.stage_install(staged_of(uk_only_fields()), kSession), CallerFence);
  EXPECT_THROW(store.promote_staged_install(kAccount, kSession), CallerFence);
  EXPECT_THROW(store.read_staged_record(kAccount, kRead), CallerFence);
  // The vault is asked directly because the store's own staged read would raise the fence again.
  // No staging entry means the account check ran before any write.
  EXPECT_FALSE(vault_->get_secret(entry(CustodyStore::staging_prefix)));
}

}  // namespace
}  // namespace elvarin::custody
