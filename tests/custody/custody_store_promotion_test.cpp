// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Staged installs: staging, promotion, its commit faults, discarding and
// the evidence query.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <variant>

#include "crypto/base64url.h"
#include "custody/backup_ack.h"
#include "custody/custody_record_text.h"
#include "custody/custody_store.h"
#include "custody/promotion_journal.h"
#include "custody_fixtures.h"
#include "custody_store_fixtures.h"
#include "security/key_vault_error.h"
#include "support/freed_memory_probe.h"

namespace elvarin::custody {
namespace fs = std::filesystem;
namespace {

// These tests pass this one purpose to the reads and accessors that ask for one, so a difference
// between two reads never comes from the purpose.
constexpr CustodyPurpose kRead = CustodyPurpose::RECOVERY;

// An exception_ptr lets ScriptedVault keep the error and rethrow it on a later call. When this
// error hits the live write, the store can't tell whether the value was stored, and the promotion
// answers UnknownCommit.
std::exception_ptr timed_out() { return std::make_exception_ptr(security::KeyVaultUnavailable(-1)); }
// Unlike the time-out, this error on the live write counts as a definite refusal: the promotion
// raises "locked" and takes its evidence back.
std::exception_ptr interaction() { return std::make_exception_ptr(security::KeyVaultInteractionRequired()); }

// Reads in binary so that no byte is translated. A file that can't be opened yields an empty
// string, so a missing journal shows up when the text is parsed, not here.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Taken by value because the fields only move: callers hand over a temporary and get it back with
// the outbox set. The promotion test compares the installed outbox with these same four values, so
// change both together.
CustodyRecordFields with_outbox(CustodyRecordFields fields) {
  fields.ack_outbox = AckOutbox(kSession, kDigestB, 1, 1767225600.0);
  return fields;
}

// Adds entry names, a journal reader and an epoch replacement set-up to the store fixture. Stores
// made in one test share vault_, root() and active_, so a second make_store() behaves like the
// program starting again over the same vault entries and files.
class PromotionTest : public StoreFixture {
 protected:
  std::string live_name() const { return entry(CustodyStore::account_prefix); }
  std::string staging_name() const { return entry(CustodyStore::staging_prefix); }

  // The journal as it is on disk now, opened with the account's key.
  PromotionJournal journal_on_disk() {
    // The key is stored as base64url text in the account's overflow key entry. text() neither
    // counts nor fails, so this can run inside a crash point without disturbing a scripted fault.
    // The entry must exist, since the result is dereferenced unchecked.
    const std::optional<security::SecureBytes> key =
        crypto::decode_base64url(*vault_->text(entry(CustodyStore::overflow_key_prefix)));
    // Works only while a promotion's evidence is on disk. After a clean promotion the journal is
    // gone, which is why tests call this from a crash point.
    return open_promotion_journal(key->bytes(), kAccount, contents(folder() / kJournalFileName));
  }

  // An ASSERT can't be used in a function that returns a value. On an UnknownCommit the EXPECT
  // records the failure and std::get then throws, which ends the test instead of going on with a
  // wrong record.
  CustodyRecord installed_of(const PromotionResult& result) {
    EXPECT_TRUE(std::holds_alternative<CustodyRecord>(result));
    return std::get<CustodyRecord>(result);
  }

  // Saves a live record at key epoch 4 and stages its replacement at epoch 5
  // with new words and keys; returns the options that promote it.
  static PromoteOptions stage_epoch_replacement(CustodyStore& store) {
    // The live record is written first because the replacement is judged against it: epoch 4 is
    // live, epoch 5 is staged, and the options name both sides.
    CustodyRecordFields live = full_fields();
    live.key_epoch = 4;
    store.save(record_of(live));
    CustodyRecordFields next = full_fields();
    // The freed-memory test builds its search texts from these same three secret_run calls. If
    // they change here alone, that test looks for keys that are no longer used and passes without
    // checking anything.
    next.recovery_secret = secret_run(0x10, 16);
    next.uk_private = secret_run(0x60, 32);
    next.uak_seed = secret_run(0x80, 32);
    next.captured_rrev = 2;
    next.key_epoch = 5;
    // The record carries no staged installation of its own; stage_install fills in
    // staged(kSession).
    store.stage_install(record_of(next), kSession);
    PromoteOptions options;
    // Must equal next.key_epoch, while expected_pending must equal the record saved above.
    options.replacing_epoch = 5;
    options.expected_pending = record_of(live);
    return options;
  }
};

// Staging is idempotent for an identical record and session, and refuses anything else while the
// slot is taken. A caller may therefore repeat a stage after an interruption, but must discard
// before staging something different.
TEST_F(PromotionTest, StagingTheIdenticalRecordTwiceWritesOnce) {
  const auto store = make_store();
  const CustodyRecord staged = staged_of(uk_only_fields());
  store->stage_install(staged, kSession);
  // Taken after the first stage, so the comparison below counts only what the repeat writes.
  const int writes = vault_->counts().writes;
  store->stage_install(staged, kSession);
  EXPECT_EQ(vault_->counts().writes, writes);
  EXPECT_EQ(store->read_staged_record(kAccount, kRead), staged);
  // A record without an installation stages as staged(session) too.
  store->stage_install(record_of(uk_only_fields()), kSession);
  // First a different record under the same session, then the same keys under another session:
  // either difference is enough for a refusal, and the staged record stays as it was.
  EXPECT_EQ(failure_of([&] { store->stage_install(staged_of(full_fields()), kSession); }), "record_changed");
  EXPECT_EQ(failure_of([&] { store->stage_install(staged_of(uk_only_fields(), kOtherSession), kOtherSession); }),
            "record_changed");
  EXPECT_EQ(store->read_staged_record(kAccount, kRead), staged);
  // Staging leaves the live entry alone; only a promotion writes it.
  EXPECT_FALSE(vault_->text(live_name()).has_value());
}

// The refusals go from the arguments to the live record, and the last line checks that none of
// them left a staging entry. The order matters, because the two saves change what later calls are
// judged against.
TEST_F(PromotionTest, StagingRefusals) {
  const auto store = make_store();
  EXPECT_EQ(failure_of([&] { store->stage_install(record_of(uk_only_fields()), "not-a-session"); }), "corrupt");
  // The record already names a session, and it isn't the one passed in. The store refuses instead
  // of rewriting the record's session.
  EXPECT_EQ(failure_of([&] { store->stage_install(staged_of(uk_only_fields(), kOtherSession), kSession); }),
            "record_changed");
  CustodyRecordFields tombstone = uk_only_fields();
  tombstone.tombstone = true;
  EXPECT_EQ(failure_of([&] { store->stage_install(record_of(tombstone), kSession); }), "record_changed");
  CustodyRecordFields elsewhere = uk_only_fields();
  // active_ is still kAccount, so a record for another account is a domain conflict, not a changed
  // record.
  elsewhere.account_id = kOtherAccount;
  EXPECT_EQ(failure_of([&] { store->stage_install(record_of(elsewhere), kSession); }), "domain_conflict");
  store->save(record_of(full_fields()));
  // Full custody is live now, and a pending enrolment may not be staged over it.
  EXPECT_EQ(failure_of([&] { store->stage_install(record_of(pending_fields()), kSession); }), "record_changed");
  CustodyRecordFields marked = full_fields();
  // An ambiguity marker inside the live record blocks staging even for pairing custody, which may
  // otherwise be staged over a full record.
  marked.ambiguity_marker = PendingPromote(kSession, kDigestA);
  store->save(record_of(marked));
  EXPECT_EQ(failure_of([&] { store->stage_install(record_of(uk_only_fields()), kSession); }), "record_changed");
  EXPECT_FALSE(vault_->text(staging_name()).has_value());
}

// The backup acknowledgement survives the staging of pairing custody but not that of full custody.
// The second half shows that the clearing isn't tied to the staging write: it happens even when
// the identical record is already there.
TEST_F(PromotionTest, StagingFullCustodyClearsTheAcknowledgementEvenWhenAlreadyStaged) {
  const auto store = make_store();
  const BackupAck ack{kAccount, kKeyId, 1, std::nullopt};
  store->save_backup_ack(ack);
  store->stage_install(record_of(uk_only_fields()), kSession);
  EXPECT_EQ(store->load_backup_ack(kAccount), ack);
  // Needed because a different record can't be staged over an existing one; without it the next
  // stage would be refused with "record_changed".
  store->discard_staged_install(kAccount);
  store->stage_install(record_of(full_fields()), kSession);
  EXPECT_FALSE(store->load_backup_ack(kAccount).has_value());
  // Puts the acknowledgement back while full custody is still staged, as if the earlier clearing
  // had not happened. The repeated stage must clear it again.
  store->save_backup_ack(ack);
  store->stage_install(record_of(full_fields()), kSession);
  EXPECT_FALSE(store->load_backup_ack(kAccount).has_value());
}

// Follows a merge from end to end. Live is full custody with checkpoint entry 1; staged is pairing
// custody with entry 2 and an outbox. The installed record keeps the live recovery secret, takes
// the staged outbox and holds entries 1 and 2.
TEST_F(PromotionTest, APromotionCommitsWithOneLiveWriteAndCleansUp) {
  const auto store = make_store();
  store->save(record_of(with_checkpoint_entries(full_fields(), {1})));
  store->stage_install(staged_of(with_outbox(with_checkpoint_entries(uk_only_fields(), {2}))), kSession);
  const CustodyRecord installed = installed_of(store->promote_staged_install(kAccount, kSession));
  EXPECT_EQ(installed.installation(), InstallationStatus::installed(kSession, kPromotedAt));
  // The staged record was UK_ONLY. The result is FULL because the recovery secret came over from
  // the live record.
  EXPECT_EQ(installed.metadata().state, CustodyState::FULL);
  EXPECT_TRUE(*installed.recovery_secret(kRead) == rk());
  EXPECT_EQ(installed.ack_outbox(), AckOutbox(kSession, kDigestB, 1, 1767225600.0));
  EXPECT_EQ(installed.checkpoint(), checkpoint_list({checkpoint_entry(1), checkpoint_entry(2)}));
  // The returned record must be exactly what was stored, so the comparison is on the encoded text
  // and not only on single fields.
  EXPECT_EQ(vault_->text(live_name()), std::string(encode_record(installed).text()));
  EXPECT_FALSE(vault_->text(staging_name()).has_value());
  EXPECT_EQ(store->read_record(kAccount, kRead), installed);
  // Journal and marker are evidence of an unfinished promotion. If either stayed behind, later
  // calls on the account would be refused.
  EXPECT_FALSE(fs::exists(folder() / kJournalFileName));
  EXPECT_FALSE(fs::exists(folder() / kMarkerFileName));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(store->read_pending_promote(kAccount)));
  // The same session cannot install twice.
  store->stage_install(staged_of(uk_only_fields()), kSession);
  EXPECT_EQ(failure_of([&] { store->promote_staged_install(kAccount, kSession); }), "record_changed");
}

// Every refusal here comes before evidence or a live write, so the closing checks find no live
// entry, the staging entry intact and no files. The same staged record serves all the cases after
// the first.
TEST_F(PromotionTest, PromotionRefusalsWriteNothing) {
  const auto store = make_store();
  EXPECT_EQ(failure_of([&] { store->promote_staged_install(kAccount, kSession); }), "missing");
  store->stage_install(staged_of(uk_only_fields()), kSession);
  EXPECT_EQ(failure_of([&] { store->promote_staged_install(kAccount, kOtherSession); }), "record_changed");
  EXPECT_EQ(failure_of([&] { store->promote_staged_install(kAccount, "NOT-A-SESSION"); }), "corrupt");
  EXPECT_EQ(failure_of([&] { store->promote_staged_install("nobody", kSession); }), "invalid_account_id");
  PromoteOptions empty_checkpoint;
  // An expected checkpoint that is present but empty is malformed. It isn't the same as leaving
  // the option unset, which expects nothing in particular.
  empty_checkpoint.expected_checkpoint = std::vector<std::byte>{};
  EXPECT_EQ(failure_of([&] { store->promote_staged_install(kAccount, kSession, empty_checkpoint); }), "corrupt");
  PromoteOptions other_checkpoint;
  // The staged record has no checkpoint, so a well-formed expectation of entry 9 doesn't match it.
  other_checkpoint.expected_checkpoint = checkpoint_list({checkpoint_entry(9)});
  EXPECT_EQ(failure_of([&] { store->promote_staged_install(kAccount, kSession, other_checkpoint); }), "record_changed");
  // The switch comes last, since with another account active the earlier calls would no longer
  // show their own refusals.
  active_ = kOtherAccount;
  EXPECT_EQ(failure_of([&] { store->promote_staged_install(kAccount, kSession); }), "domain_conflict");
  EXPECT_FALSE(vault_->text(live_name()).has_value());
  EXPECT_TRUE(vault_->text(staging_name()).has_value());
  EXPECT_TRUE(files().empty());
}

// A live pending enrolment may be replaced only by a caller that names the exact record it is
// replacing. Leaving the expectation out and giving an outdated one are both refused.
TEST_F(PromotionTest, ConfirmingAnEnrolmentNeedsTheExpectedPendingRecord) {
  const auto store = make_store();
  const CustodyRecord pending = record_of(pending_fields());
  store->stage_install(pending, kOtherSession);
  installed_of(store->promote_staged_install(kAccount, kOtherSession));
  // Read back from the store because promotion gave the record an installed status; the `pending`
  // value built above no longer equals it.
  const CustodyRecord live = *store->read_record(kAccount, kRead);
  store->stage_install(staged_of(identity_fields()), kSession);
  EXPECT_EQ(failure_of([&] { store->promote_staged_install(kAccount, kSession); }), "record_changed");
  PromoteOptions stale;
  stale.expected_pending = pending;  // the installation differs from the live one
  EXPECT_EQ(failure_of([&] { store->promote_staged_install(kAccount, kSession, stale); }), "record_changed");
  PromoteOptions expected;
  expected.expected_pending = live;
  const CustodyRecord confirmed = installed_of(store->promote_staged_install(kAccount, kSession, expected));
  EXPECT_EQ(confirmed.metadata().state, CustodyState::FULL);
  EXPECT_EQ(confirmed.key_id(), kKeyId);
}

// With no live record there is nothing to merge, so the installed checkpoint is the staged one and
// must equal the caller's expectation.
TEST_F(PromotionTest, APairingInstallCarriesExactlyTheExpectedCheckpoint) {
  const auto store = make_store();
  store->stage_install(staged_of(with_checkpoint_entries(uk_only_fields(), {4})), kSession);
  PromoteOptions options;
  options.expected_checkpoint = checkpoint_list({checkpoint_entry(4)});
  const CustodyRecord installed = installed_of(store->promote_staged_install(kAccount, kSession, options));
  EXPECT_EQ(installed.checkpoint(), options.expected_checkpoint);
  // The staged record's container serves the installed record: no new one.
  EXPECT_EQ(containers().size(), 1U);
}

// Pairing custody without a checkpoint over live custody with one: the
// merged list is the live one, which keeps its container.
TEST_F(PromotionTest, AnUnchangedCheckpointKeepsItsContainerThroughAPromotion) {
  const auto store = make_store();
  store->save(record_of(with_checkpoint_entries(full_fields(), {1})));
  // Taken before staging, so the later comparison shows both that no container was added and that
  // the old one wasn't removed or renamed.
  const std::vector<std::string> before = containers();
  store->stage_install(staged_of(uk_only_fields()), kSession);
  const CustodyRecord installed = installed_of(store->promote_staged_install(kAccount, kSession));
  EXPECT_EQ(installed.checkpoint(), checkpoint_list({checkpoint_entry(1)}));
  EXPECT_EQ(containers(), before);
  // A container's file name is its id plus ".bin", which ties the record's reference to the one
  // file on disk.
  EXPECT_EQ(installed.checkpoint_reference()->container_id() + ".bin", before.front());
}

// A first install has no prior record: its journal says "prior": null and
// must still be read (and resolve) as evidence.
TEST_F(PromotionTest, AFirstInstallJournalsANullPrior) {
  std::optional<PromotionJournal> seen;
  const auto store = make_store([&](std::string_view step) {
    // The journal must be copied at this step: it is on disk by now, and a successful promotion
    // removes it before returning.
    if (step == "promotion.marker") seen.emplace(journal_on_disk());
  });
  store->stage_install(record_of(uk_only_fields()), kSession);
  installed_of(store->promote_staged_install(kAccount, kSession));
  // Also proves that the step was reached; otherwise the checks below would read an empty
  // optional.
  ASSERT_TRUE(seen.has_value());
  EXPECT_FALSE(seen->prior.has_value());
  EXPECT_EQ(seen->session_id, kSession);
}

// The prior record holds the replaced keys, so it must leave the journal once the new record is
// committed. One journal is captured before the commit and one after the scrub.
TEST_F(PromotionTest, AReplacementScrubsThePriorRecordFromTheJournalAfterTheCommit) {
  std::optional<PromotionJournal> before;
  std::optional<PromotionJournal> after;
  const auto store = make_store([&](std::string_view step) {
    if (step == "promotion.marker") before.emplace(journal_on_disk());
    if (step == "promotion.scrubbed") after.emplace(journal_on_disk());
  });
  const PromoteOptions options = stage_epoch_replacement(*store);
  const CustodyRecord installed = installed_of(store->promote_staged_install(kAccount, kSession, options));
  EXPECT_EQ(installed.key_epoch(), 5);
  ASSERT_TRUE(before && after);
  EXPECT_TRUE(before->prior.has_value());
  EXPECT_FALSE(after->prior.has_value());
  // Scrubbing drops only the prior record. The installed text stays byte for byte.
  EXPECT_EQ(after->installed.text(), before->installed.text());
}

// The write's outcome cannot be known: the evidence stays, a second
// promotion of the session answers the same without touching the vault,
// and start-up decides by the live text.
TEST_F(PromotionTest, ATimedOutCommitIsAnUnknownCommitResolvedAtStartUp) {
  for (const bool lands : {true, false}) {
    SCOPED_TRACE(lands ? "the write landed later" : "the write never landed");
    // A fresh vault and an empty folder keep the second round free of entries, faults and evidence
    // from the first. This must come before make_store(), which hands the current vault_ to the
    // store.
    vault_ = std::make_shared<ScriptedVault>();
    fs::remove_all(root());
    const auto store = make_store();
    store->save(record_of(full_fields()));
    const std::string prior = *vault_->text(live_name());
    store->stage_install(staged_of(with_outbox(uk_only_fields())), kSession);
    // Set only after save and stage_install, so that just the promotion's live write fails. With
    // `lands` true the vault stores the value and still throws, so the store sees the same error
    // in both rounds.
    vault_->fail_writes_to(live_name(), timed_out(), lands);
    const PromotionResult first = store->promote_staged_install(kAccount, kSession);
    ASSERT_TRUE(std::holds_alternative<UnknownCommit>(first));
    EXPECT_EQ(std::get<UnknownCommit>(first).session_id(), kSession);
    // The digest in the answer is that of the staged entry's text, not of the merged record that
    // was to be installed.
    EXPECT_EQ(std::get<UnknownCommit>(first).staged_digest(), encoded_digest(*vault_->text(staging_name())));
    const ScriptedVault::Counts counts = vault_->counts();
    EXPECT_EQ(store->promote_staged_install(kAccount, kSession), first);
    // The repeated answer comes from the evidence on disk, so not even a read reaches the vault.
    EXPECT_EQ(vault_->counts().calls(), counts.calls());
    // The evidence belongs to one session. Another session may not take it over or get its answer.
    EXPECT_EQ(failure_of([&] { store->promote_staged_install(kAccount, kOtherSession); }), "record_changed");
    EXPECT_EQ(std::get<PendingPromote>(store->read_pending_promote(kAccount)), std::get<UnknownCommit>(first).marker());
    // While evidence exists, the live record may be old or new, so these calls are refused alike,
    // plain reads included. A new store operation that depends on the live or staged record
    // belongs in this list.
    for (const auto& [label, call] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"read_status", [&] { store->read_status(kAccount); }},
             {"read_record", [&] { store->read_record(kAccount, kRead); }},
             {"read_observation", [&] { store->read_observation(kAccount, kRead); }},
             {"read_staged_record", [&] { store->read_staged_record(kAccount, kRead); }},
             {"save", [&] { store->save(record_of(full_fields())); }},
             {"replace", [&] { store->replace(record_of(full_fields()), record_of(full_fields())); }},
             {"stage_install", [&] { store->stage_install(staged_of(uk_only_fields()), kSession); }},
             {"discard_staged_install", [&] { store->discard_staged_install(kAccount); }},
             {"clear_custody", [&] { store->clear_custody(kAccount); }},
             {"attach_key_identity",
              [&] { store->attach_key_identity(record_of(full_fields()), kKeyId, unit().bytes(), sample_blob()); }},
             {"clear_record_ambiguity", [&] { store->clear_record_ambiguity(record_of(full_fields())); }},
             {"erase_custody", [&] { store->erase_custody(kAccount); }},
         }) {
      EXPECT_EQ(failure_of(call), "record_changed") << label;
    }
    // Start-up must be able to write and delete again. Healing removes the faults only; the stored
    // entries stay.
    vault_->heal();
    // A new store over the same vault and folder stands for the next start. It has nothing in
    // memory from the promotion and must decide from what was stored.
    const Reconciliation result = make_store()->reconcile_staged_installs(kAccount);
    EXPECT_EQ(result.outcomes,
              (std::vector<ReconciledInstall>{
                  {kAccount, kSession, lands ? InstallOutcome::INSTALLED : InstallOutcome::STAGED, std::nullopt}}));
    EXPECT_TRUE(files().empty());
    // Staging goes only when the install is confirmed. If the write never landed, the staged entry
    // stays so that the promotion can be tried again.
    EXPECT_EQ(vault_->text(staging_name()).has_value(), !lands);
    if (!lands) {
      EXPECT_EQ(vault_->text(live_name()), prior);
    }
  }
}

// The journal carries whole stored records: writing it, reading it back
// for a repeated promotion and at start-up, and scrubbing it must leave no
// key text in freed memory.
TEST_F(PromotionTest, TheJournalLeavesNoKeyTextInFreedMemory) {
  if (!test_support::FreedMemoryProbe::available()) GTEST_SKIP() << "needs AddressSanitizer's free hook";
  // The search is for the base64url form because that is how key bytes appear in stored text. Raw
  // key bytes in freed memory would not match these strings.
  const std::string rk_text = crypto::encode_base64url(rk().bytes());
  const std::string uk_text = crypto::encode_base64url(uk().bytes());
  const std::string uak_text = crypto::encode_base64url(uak().bytes());
  // These repeat the secret_run arguments of stage_epoch_replacement and must stay in step with
  // it.
  const std::string next_rk_text = crypto::encode_base64url(secret_run(0x10, 16).bytes());
  const std::string next_uk_text = crypto::encode_base64url(secret_run(0x60, 32).bytes());
  const std::string next_uak_text = crypto::encode_base64url(secret_run(0x80, 32).bytes());
  // The probe lives only around `call`, so memory freed by the set-up outside it isn't checked.
  // The label tells which stage left text behind.
  const auto watched = [&](const std::string& label, const std::function<void()>& call) {
    test_support::FreedMemoryProbe probe({rk_text, uk_text, uak_text, next_rk_text, next_uk_text, next_uak_text}, 8);
    call();
    EXPECT_EQ(probe.finish(), std::vector<std::string>()) << label;
  };
  {
    SCOPED_TRACE("a replacement, scrubbed after its commit");
    const auto store = make_store();
    const PromoteOptions options = stage_epoch_replacement(*store);
    watched("promotion", [&] { installed_of(store->promote_staged_install(kAccount, kSession, options)); });
  }
  {
    SCOPED_TRACE("a commit that timed out, resolved at start-up");
    // Drops the entries of the first part, whose live record would otherwise still be in place.
    vault_ = std::make_shared<ScriptedVault>();
    fs::remove_all(root());
    const auto fresh = make_store();
    fresh->save(record_of(full_fields()));
    fresh->stage_install(staged_of(with_outbox(uk_only_fields())), kSession);
    // The write lands, so the reconciliation below finds the new record live and takes the path
    // that finishes an install.
    vault_->fail_writes_to(live_name(), timed_out(), true);
    watched("promotion", [&] {
      EXPECT_TRUE(std::holds_alternative<UnknownCommit>(fresh->promote_staged_install(kAccount, kSession)));
    });
    // This call has to read the journal back from disk, a separate path on which key text could be
    // left behind.
    watched("repeated promotion", [&] {
      EXPECT_TRUE(std::holds_alternative<UnknownCommit>(fresh->promote_staged_install(kAccount, kSession)));
    });
    vault_->heal();
    // The store is created inside the watched call, so its construction and destruction are
    // covered as well.
    watched("reconciliation", [&] { EXPECT_TRUE(make_store()->reconcile_staged_installs(kAccount).ready()); });
    EXPECT_TRUE(files().empty());
  }
}

// This failure is known to have changed nothing, so the promotion can undo its own evidence and
// report "locked". Compare the time-out, where the evidence has to stay.
TEST_F(PromotionTest, ALockedCommitRemovesTheEvidenceAndKeepsStaging) {
  const auto store = make_store();
  store->save(record_of(full_fields()));
  const std::string prior = *vault_->text(live_name());
  store->stage_install(staged_of(uk_only_fields()), kSession);
  vault_->fail_writes_to(live_name(), interaction());
  EXPECT_EQ(failure_of([&] { store->promote_staged_install(kAccount, kSession); }), "locked");
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(vault_->text(live_name()), prior);
  EXPECT_TRUE(vault_->text(staging_name()).has_value());
  vault_->heal();
  // With staging kept and no evidence left, the same promotion succeeds once the vault accepts
  // writes, without staging again.
  installed_of(store->promote_staged_install(kAccount, kSession));
}

// The live write is refused just as in the previous test, but here the evidence can't be removed.
// Reporting "locked" would suggest that the account is free for other calls while journal and
// marker still block it, so the answer is UnknownCommit.
TEST_F(PromotionTest, ALockedCommitWhoseCleanupFailsIsAnUnknownCommit) {
  const auto store = make_store();
  store->save(record_of(full_fields()));
  store->stage_install(staged_of(uk_only_fields()), kSession);
  vault_->fail_writes_to(live_name(), interaction());
  // Once the evidence is published the account folder is out of reach
  // (a plain file stands in its place), so the clean-up cannot run.
  const fs::path aside = temp_.path() / "aside";
  // A second store over the same vault and folder, differing only in its crash point. The step
  // filter leaves the folder alone until journal and marker have been written.
  const auto unreachable = make_store([&](std::string_view step) {
    if (step != "promotion.marker") return;
    fs::rename(folder(), aside);
    std::ofstream(folder()) << "in the way";
  });
  const PromotionResult result = unreachable->promote_staged_install(kAccount, kSession);
  // The real folder must be back in place before the checks below can see the evidence. The plain
  // file goes first, as it holds the folder's name.
  fs::remove(folder());
  fs::rename(aside, folder());
  EXPECT_TRUE(std::holds_alternative<UnknownCommit>(result));
  EXPECT_TRUE(fs::exists(folder() / kJournalFileName));
  EXPECT_TRUE(fs::exists(folder() / kMarkerFileName));
  EXPECT_TRUE(vault_->text(staging_name()).has_value());
}

// The active account is checked again after the evidence is written and before the live write. The
// switch is therefore caught with the live entry unchanged, but the evidence stays for start-up to
// resolve.
TEST_F(PromotionTest, AnAccountSwitchBeforeTheCommitRefusesItAndStartUpKeepsStaging) {
  const auto store = make_store([&](std::string_view step) {
    if (step == "promotion.marker") active_ = kOtherAccount;
  });
  store->save(record_of(full_fields()));
  const std::string prior = *vault_->text(live_name());
  store->stage_install(staged_of(uk_only_fields()), kSession);
  EXPECT_EQ(failure_of([&] { store->promote_staged_install(kAccount, kSession); }), "domain_conflict");
  EXPECT_EQ(vault_->text(live_name()), prior);
  EXPECT_TRUE(fs::exists(folder() / kMarkerFileName));
  // active_ is still the other account here, so this also shows that reconciliation works for an
  // account that isn't active.
  EXPECT_EQ(make_store()->reconcile_staged_installs(kAccount).outcomes,
            (std::vector<ReconciledInstall>{{kAccount, kSession, InstallOutcome::STAGED, std::nullopt}}));
  EXPECT_TRUE(vault_->text(staging_name()).has_value());
}

// Whichever vault change fails, the promotion either commits nothing or
// answers UnknownCommit, and start-up always reaches a whole record: the
// prior one with staging kept, or the installed one.
TEST_F(PromotionTest, AFailureAtEveryVaultChangeLeavesAWholeRecord) {
  for (const bool first_install : {false, true}) {
    // The loop has no upper bound of its own; it stops once a promotion makes fewer than n
    // changes. If a promotion made 3 changes, rounds 1 to 3 would each fail one of them, and round
    // 4 would run without a fault and end the loop.
    for (int n = 1;; ++n) {
      SCOPED_TRACE((first_install ? "first install, change " : "over full custody, change ") + std::to_string(n));
      vault_ = std::make_shared<ScriptedVault>();
      fs::remove_all(root());
      const auto store = make_store();
      if (!first_install) store->save(record_of(full_fields()));
      const std::optional<std::string> prior = vault_->text(live_name());
      store->stage_install(staged_of(with_outbox(uk_only_fields())), kSession);
      // Read just before arming the fault, because fail_change_number counts from the current
      // totals: with 5 changes made so far and n = 2, change 7 fails.
      const ScriptedVault::Counts before = vault_->counts();
      vault_->fail_change_number(n, timed_out());
      std::optional<PromotionResult> result;
      const std::string failure = failure_of([&] { result = store->promote_staged_install(kAccount, kSession); });
      const ScriptedVault::Counts after = vault_->counts();
      // A failing change is counted too, so the difference reaches n exactly when the fault was
      // hit.
      const bool reached = after.writes + after.deletes - before.writes - before.deletes >= n;
      // Also disarms a fault that was never reached, which could otherwise strike during the
      // reconciliation.
      vault_->heal();
      // A raised error promises that nothing was committed. An UnknownCommit raises nothing and so
      // isn't held to this check.
      if (failure != "none") {
        EXPECT_EQ(vault_->text(live_name()), prior);
      }
      const Reconciliation startup = make_store()->reconcile_staged_installs(kAccount);
      ASSERT_TRUE(startup.ready());
      ASSERT_EQ(startup.outcomes.size(), 1U);
      const std::optional<CustodyRecord> live = make_store()->read_record(kAccount, kRead);
      if (startup.outcomes[0].outcome == InstallOutcome::STAGED) {
        EXPECT_EQ(vault_->text(live_name()), prior);
        EXPECT_TRUE(make_store()->read_staged_record(kAccount, kRead).has_value());
      } else {
        EXPECT_EQ(startup.outcomes[0].outcome, InstallOutcome::INSTALLED);
        ASSERT_TRUE(live.has_value());
        EXPECT_EQ(live->installation(), InstallationStatus::installed(kSession, kPromotedAt));
        EXPECT_FALSE(vault_->text(staging_name()).has_value());
      }
      // The keys are never lost: live or staged, a whole record holds them.
      const std::optional<CustodyRecord> holder = live ? live : make_store()->read_staged_record(kAccount, kRead);
      ASSERT_TRUE(holder.has_value());
      EXPECT_TRUE(holder->custody_material(kRead)->uk == uk());
      EXPECT_TRUE(files().empty());
      // Placed after the checks so that the round without a fault is verified as well.
      if (!reached) break;
    }
  }
}

// Problems come back as values in the variant: monostate for no evidence, PendingPromote for a
// readable marker, PendingPromoteUnreadable with a failure code for the rest. Even an invalid
// account id is reported this way and not thrown.
TEST_F(PromotionTest, TheEvidenceQueryNeverRaises) {
  const auto store = make_store();
  EXPECT_TRUE(std::holds_alternative<std::monostate>(store->read_pending_promote(kAccount)));
  EXPECT_EQ(std::get<PendingPromoteUnreadable>(store->read_pending_promote("nobody")).failure(),
            CustodyFailure::INVALID_ACCOUNT_ID);
  store->save(record_of(full_fields()));
  store->stage_install(staged_of(uk_only_fields()), kSession);
  // The time-out leaves journal and marker on disk, which the cases below then damage one at a
  // time.
  vault_->fail_writes_to(live_name(), timed_out());
  (void)store->promote_staged_install(kAccount, kSession);
  const PendingPromote marker = std::get<PendingPromote>(store->read_pending_promote(kAccount));
  EXPECT_EQ(marker.session_id(), kSession);
  // The journal is still there, so a lost marker is MISSING and must not be taken for "no
  // evidence".
  fs::remove(folder() / kMarkerFileName);
  EXPECT_EQ(std::get<PendingPromoteUnreadable>(store->read_pending_promote(kAccount)).failure(),
            CustodyFailure::MISSING);
  std::ofstream(folder() / kMarkerFileName) << "{damaged";
  EXPECT_EQ(std::get<PendingPromoteUnreadable>(store->read_pending_promote(kAccount)).failure(),
            CustodyFailure::CORRUPT);
  // The damaged file has to go first, since a symlink can't be created over an existing name. A
  // marker that is a link is reported as CORRUPT.
  fs::remove(folder() / kMarkerFileName);
  fs::create_symlink(folder() / kJournalFileName, folder() / kMarkerFileName);
  EXPECT_EQ(std::get<PendingPromoteUnreadable>(store->read_pending_promote(kAccount)).failure(),
            CustodyFailure::CORRUPT);
}

// Discarding needs no active account, so leftovers can be dropped after a sign-out. It is still
// refused while the live record carries an ambiguity marker or when the staged entry isn't a
// proper staged install.
TEST_F(PromotionTest, DiscardingWorksWithoutAnActiveAccountButNotDuringEvidence) {
  const auto store = make_store();
  store->stage_install(staged_of(uk_only_fields()), kSession);
  active_.reset();
  store->discard_staged_install(kAccount);
  EXPECT_FALSE(vault_->text(staging_name()).has_value());
  // Discarding with nothing staged is a no-op, not an error.
  store->discard_staged_install(kAccount);
  CustodyRecordFields marked = full_fields();
  marked.ambiguity_marker = PendingPromote(kSession, kDigestA);
  store->save(record_of(marked));
  // Nothing is staged at this point, so the refusal comes from the live record's marker alone.
  EXPECT_EQ(failure_of([&] { store->discard_staged_install(kAccount); }), "record_changed");
  // Removes the marker so that the next refusal can only come from the staged entry.
  store->clear_record_ambiguity(record_of(marked));
  // Staging whose installation is not "staged" is damaged, not discarded.
  vault_->put(staging_name(), std::string(encode_record(record_of(full_fields())).text()));
  EXPECT_EQ(failure_of([&] { store->discard_staged_install(kAccount); }), "corrupt");
  EXPECT_TRUE(vault_->text(staging_name()).has_value());
}

}  // namespace
}  // namespace elvarin::custody
