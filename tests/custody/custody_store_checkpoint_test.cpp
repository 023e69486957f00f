// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Checkpoint containers, the account folders, erase, reconciliation and the
// sweep.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "custody/custody_files.h"
#include "custody/custody_store.h"
#include "custody/promotion_journal.h"
#include "custody_fixtures.h"
#include "custody_store_fixtures.h"
#include "security/key_vault_error.h"

namespace elvarin::custody {
namespace fs = std::filesystem;
namespace {

constexpr CustodyPurpose kRead = CustodyPurpose::RECOVERY;

// Reads the raw bytes of the whole file. A file that cannot be opened gives an empty string rather
// than an error.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file. The temporary stream closes at the end of the statement, so the bytes
// have left its buffer before the next store call reads them.
void write(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  // lstat describes the path itself, so a link put in place of a folder would not be mistaken for
  // its target.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  // Drops the file type and keeps the permission bits together with the set-id and sticky bits, so
  // a comparison with 0700 also fails when one of those is set.
  return info.st_mode & 07777;
}

// Tests vary last to get different checkpoint lists: records with 4 and 9 need a container each,
// while two saves with the same list share one.
CustodyRecordFields with_checkpoint(CustodyRecordFields fields, int last = 4) {
  fields.checkpoint = checkpoint_list({checkpoint_entry(last)});
  return fields;
}

// Ends a promotion at a step by raising there, as an interrupted process
// would leave it (the store reports the raise as a storage failure).
CustodyStore::CrashPoint raise_at(std::string step) {
  // The lambda owns its copy of the step, because the store calls it long after raise_at has
  // returned. Steps with other names pass through, so the promotion advances normally up to the
  // named one.
  return [step = std::move(step)](std::string_view at) {
    if (at == step) throw std::runtime_error("interrupted");
  };
}

class CheckpointStoreTest : public StoreFixture {
 protected:
  // A promotion of uk_only staging over the full live record, interrupted
  // after the step named.
  void leave_promotion_at(const std::string& step, const std::string& account = kAccount) {
    // The active account is switched for the whole set-up and put back at the end, so a test can
    // prepare a second account without changing which one its later stores work for.
    const std::optional<std::string> saved = active_;
    active_ = account;
    CustodyRecordFields live = full_fields();
    live.account_id = account;
    CustodyRecordFields staged = uk_only_fields();
    staged.account_id = account;
    // The live record has to be there before the staging, since the promotion works over it. Each
    // call uses a new store and only the last one has the crash point, so the save and the staging
    // complete undisturbed.
    make_store()->save(record_of(live));
    make_store()->stage_install(staged_of(staged), kSession);
    EXPECT_EQ(failure_of([&] { make_store(raise_at(step))->promote_staged_install(account, kSession); }),
              "storage_failure");
    active_ = saved;
  }
};

TEST_F(CheckpointStoreTest, ACheckpointGetsOneContainerAndAnUnchangedCopyNone) {
  const auto store = make_store();
  const CustodyRecord record = record_of(with_checkpoint(full_fields()));
  store->save(record);
  ASSERT_EQ(containers().size(), 1U);
  const CustodyRecord read = *store->read_record(kAccount, kRead);
  EXPECT_EQ(read, record);
  ASSERT_TRUE(read.checkpoint_reference().has_value());
  EXPECT_EQ(containers(), std::vector{read.checkpoint_reference()->container_id() + ".bin"});
  // The stored text names the container, never the list.
  EXPECT_NE(vault_->text(entry(CustodyStore::account_prefix))->find(read.checkpoint_reference()->container_id()),
            std::string::npos);
  CustodyRecordChanges later;
  // Only the capture time changes, so the list is the same and the container is used again: the
  // count stays at 1.
  later.captured_at = 1767229999.0;
  store->save(read.with_changes(std::move(later)));
  EXPECT_EQ(containers().size(), 1U);
  // A different list gets a container of its own. The count of 2 also shows that a save leaves the
  // replaced container on disk; a ready reconciliation is what removes it.
  store->save(record_of(with_checkpoint(full_fields(), 9)));
  EXPECT_EQ(containers().size(), 2U);
}

TEST_F(CheckpointStoreTest, FoldersAndFilesAreOwnerOnly) {
  make_store()->save(record_of(with_checkpoint(full_fields())));
  // The modes are compared exactly: folders give their owner all three rights, container files
  // read and write, and neither gives group or others anything.
  EXPECT_EQ(mode_of(root()), 0700);
  EXPECT_EQ(mode_of(folder()), 0700);
  EXPECT_EQ(mode_of(folder() / containers().front()), 0600);
}

struct DamagedContainer {
  // Becomes the last part of the test name, so it may hold only letters, digits and underscores
  // and must differ between the cases.
  std::string name;
  // The live record's container, and another container of the account.
  std::function<void(const fs::path& container, const fs::path& other)> damage;
  std::string code;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages instead
// of a dump of the object's bytes.
void PrintTo(const DamagedContainer& c, std::ostream* out) { *out << c.name; }

class DamagedContainerTest : public StoreFixture, public ::testing::WithParamInterface<DamagedContainer> {};

// A container that is not exactly what the record refers to is refused:
// never read as an absent checkpoint, never a partial list.
TEST_P(DamagedContainerTest, IsRefusedWithItsCode) {
  const auto store = make_store();
  // The order decides the roles: the container saved first is no longer referred to after the
  // second save and becomes other, so the name left in the list is the live record's container.
  store->save(record_of(with_checkpoint(full_fields(), 9)));
  const std::string other = containers().front();
  store->save(record_of(with_checkpoint(full_fields())));
  std::vector<std::string> names = containers();
  names.erase(std::find(names.begin(), names.end(), other));
  GetParam().damage(folder() / names.front(), folder() / other);
  EXPECT_EQ(failure_of([&] { store->read_record(kAccount, kRead); }), GetParam().code);
  // The status has to refuse as well; an account must not look healthy there while its record
  // cannot be read.
  EXPECT_EQ(failure_of([&] { store->read_status(kAccount); }), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DamagedContainerTest,
    ::testing::Values(DamagedContainer{"Missing", [](const fs::path& c, const fs::path&) { fs::remove(c); }, "corrupt"},
                      DamagedContainer{"ThirtyThreeBytes",
                                       [](const fs::path& c, const fs::path&) { write(c, contents(c).substr(0, 33)); },
                                       "corrupt"},
                      DamagedContainer{"FortyOneHundredNinetyFiveBytes",
                                       [](const fs::path& c, const fs::path&) {
                                         // Pads with zero bytes up to exactly 4195, leaving the
                                         // original bytes as an intact prefix, so it is the added
                                         // length that spoils the container. The subtraction is
                                         // unsigned and needs a container shorter than that.
                                         write(c, contents(c) + std::string(4195 - contents(c).size(), '\0'));
                                       },
                                       "corrupt"},
                      DamagedContainer{"Truncated",
                                       [](const fs::path& c, const fs::path&) {
                                         const std::string bytes = contents(c);
                                         // Takes off only the last byte, so everything before the
                                         // cut is still genuine.
                                         write(c, bytes.substr(0, bytes.size() - 1));
                                       },
                                       "corrupt"},
                      DamagedContainer{"FlippedByte",
                                       [](const fs::path& c, const fs::path&) {
                                         std::string bytes = contents(c);
                                         // Flips the lowest bit of one byte. Name and length stay
                                         // right, so only a check of the content can notice.
                                         bytes[40] = static_cast<char>(bytes[40] ^ 0x01);
                                         write(c, bytes);
                                       },
                                       "corrupt"},
                      DamagedContainer{"AnotherContainersBytes",
                                       [](const fs::path& c, const fs::path& other) {
                                         // Sealed under the same key for another id.
                                         fs::copy_file(other, c, fs::copy_options::overwrite_existing);
                                       },
                                       "corrupt"},
                      DamagedContainer{"AFolder",
                                       [](const fs::path& c, const fs::path&) {
                                         // The name is still present in the folder but no longer
                                         // belongs to a regular file, which must give a code and
                                         // not count as a missing checkpoint.
                                         fs::remove(c);
                                         fs::create_directory(c);
                                       },
                                       "corrupt"},
                      DamagedContainer{"ALink",
                                       [](const fs::path& c, const fs::path& other) {
                                         fs::remove(c);
                                         // The target is a real container file of the same
                                         // account, so the link itself is refused, and with a
                                         // different code from damaged content.
                                         fs::create_symlink(other, c);
                                       },
                                       "domain_conflict"}),
    [](const auto& info) { return info.param.name; });

TEST_F(CheckpointStoreTest, TheCheckpointKeyMustBeThereAndHoldThirtyTwoBytes) {
  const auto store = make_store();
  store->save(record_of(with_checkpoint(full_fields())));
  const std::string key_entry = entry(CustodyStore::overflow_key_prefix);
  const std::string key = *vault_->text(key_entry);
  // Thirty-two bytes are 256 bits; at 6 bits a character, base64 without padding needs 43
  // characters, the last of them only partly used.
  EXPECT_EQ(key.size(), 43U);
  // Covers wrong lengths on both sides, a padded form, and 43 characters from outside the base64
  // alphabet, so neither the length nor the characters alone are enough to be accepted.
  for (const std::string& damaged : {std::string(), key.substr(0, 42), key + "A", key + "=", std::string(43, '!')}) {
    vault_->put(key_entry, damaged);
    EXPECT_EQ(failure_of([&] { store->read_record(kAccount, kRead); }), "corrupt") << damaged;
  }
  // With a checkpoint stored, a missing key is as corrupt as a damaged one; it is not read as a
  // record without a checkpoint.
  vault_->remove(key_entry);
  EXPECT_EQ(failure_of([&] { store->read_record(kAccount, kRead); }), "corrupt");
}

TEST_F(CheckpointStoreTest, ALinkForTheRootOrAnAccountFolderIsADomainConflict) {
  fs::create_directory(temp_.path() / "elsewhere");
  fs::create_directory_symlink(temp_.path() / "elsewhere", root());
  const auto store = make_store();
  EXPECT_EQ(failure_of([&] { store->save(record_of(full_fields())); }), "domain_conflict");
  EXPECT_EQ(failure_of([&] { store->read_record(kAccount, kRead); }), "domain_conflict");
  EXPECT_EQ(failure_of([&] { store->reconcile_staged_installs(kAccount); }), "domain_conflict");
  EXPECT_EQ(failure_of([&] { store->erase_custody(kAccount); }), "domain_conflict");
  // The target is still empty, so none of the refused calls created anything through the link
  // before failing.
  EXPECT_TRUE(fs::is_empty(temp_.path() / "elsewhere"));

  // Removes only the link. The second half then has a real root and moves the link one level down,
  // so the account folder needs its own check.
  fs::remove(root());
  fs::create_directory(root());
  fs::create_directory_symlink(temp_.path() / "elsewhere", folder());
  EXPECT_EQ(failure_of([&] { store->save(record_of(full_fields())); }), "domain_conflict");
  EXPECT_EQ(failure_of([&] { store->stage_install(staged_of(full_fields()), kSession); }), "domain_conflict");
  EXPECT_EQ(failure_of([&] { store->promote_staged_install(kAccount, kSession); }), "domain_conflict");
  EXPECT_TRUE(fs::is_empty(temp_.path() / "elsewhere"));
  // The refused save left no record in the vault either, so the account is not half written.
  EXPECT_FALSE(vault_->text(entry(CustodyStore::account_prefix)).has_value());
}

TEST_F(CheckpointStoreTest, TheDefaultRootLivesInTheDataHomeAndItsFolderIsNeverFollowed) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
  // the same variable.
  const std::string previous = saved ? saved : "";
  setenv("XDG_DATA_HOME", temp_.path().c_str(), 1);
  EXPECT_EQ(CustodyFiles::default_root(), temp_.path() / "Elvarin.Custody" / "checkpoints");
  {
    // Built without options, so the store has to find its root through the environment variable
    // set above.
    CustodyStore store(vault_);
    store.save(record_of(with_checkpoint(full_fields())));
    EXPECT_TRUE(fs::is_directory(temp_.path() / "Elvarin.Custody" / "checkpoints" / kAccount));
    EXPECT_EQ(mode_of(temp_.path() / "Elvarin.Custody"), 0700);
  }
  // Moving the tree and linking back to it keeps each file valid and reachable under the old path.
  // Only the link above the checkpoints folder is left as a reason to refuse the read.
  fs::rename(temp_.path() / "Elvarin.Custody", temp_.path() / "moved");
  fs::create_directory_symlink(temp_.path() / "moved", temp_.path() / "Elvarin.Custody");
  {
    CustodyStore store(vault_);
    EXPECT_EQ(failure_of([&] { store.read_record(kAccount, kRead); }), "domain_conflict");
  }
  // The environment belongs to the whole process and outlives this test. A variable that was not
  // set must be unset again, since an empty value is a different state.
  if (saved) {
    setenv("XDG_DATA_HOME", previous.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

TEST_F(CheckpointStoreTest, EnumerationRefusesNonFoldersNamedLikeAccountsAndIgnoresOtherNames) {
  fs::create_directories(root() / "recovery-copy");
  write(root() / "notes.txt", "x");
  // An empty folder is enough for an account to be enumerated. kAccount has no folder here and is
  // reported because it is the active account, which makes two outcomes.
  fs::create_directory(root() / kOtherAccount);
  const Reconciliation ready = make_store()->reconcile_staged_installs(kAccount);
  ASSERT_EQ(ready.outcomes.size(), 2U);
  EXPECT_EQ(ready.outcomes[0].account_id, kAccount);
  EXPECT_EQ(ready.outcomes[1].account_id, kOtherAccount);
  // The name has the form of an account id but the entry is a plain file. The whole reconciliation
  // fails, whereas notes.txt, whose name has another form, was passed over.
  write(root() / "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a55", "not a folder");
  EXPECT_EQ(failure_of([&] { make_store()->reconcile_staged_installs(kAccount); }), "domain_conflict");
  fs::remove(root() / "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a55");
  // Repeats the check with a link. Its target is a real folder that was ignored under its own
  // name, so the combination of an account-like name and a link is what is refused.
  fs::create_directory_symlink(root() / "recovery-copy", root() / "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a55");
  EXPECT_EQ(failure_of([&] { make_store()->reconcile_staged_installs(kAccount); }), "domain_conflict");
}

TEST_F(CheckpointStoreTest, EraseRemovesEverythingOfTheAccountAndNothingElse) {
  const auto store = make_store();
  store->save(record_of(with_checkpoint(full_fields())));
  store->stage_install(staged_of(with_checkpoint(uk_only_fields(), 7)), kSession);
  store->save_backup_ack(BackupAck{kAccount, kKeyId, 1, std::nullopt});
  // A temporary file named after the journal belongs to the account and goes with the erase, while
  // foreign.txt matches none of the store's names and must stay, which also keeps the folder in
  // place.
  write(folder() / "pending_promote.bin.0123456789abcdef0123456789abcdef.tmp", "stale");
  write(folder() / "foreign.txt", "not ours");
  CustodyRecordFields other = full_fields();
  other.account_id = kOtherAccount;
  store->save(record_of(other));
  store->erase_custody(kAccount);
  for (const std::string_view prefix : {CustodyStore::account_prefix, CustodyStore::staging_prefix,
                                        CustodyStore::overflow_key_prefix, std::string_view(BACKUP_ACK_PREFIX)}) {
    EXPECT_FALSE(vault_->text(entry(prefix)).has_value()) << prefix;
  }
  EXPECT_EQ(files(), std::vector<std::string>{"foreign.txt"});
  EXPECT_EQ(store->read_record(kOtherAccount, kRead), record_of(other));
  // Nothing stored: the erase succeeds and leaves no intent.
  store->erase_custody(kAccount);
  EXPECT_EQ(files(), std::vector<std::string>{"foreign.txt"});
}

TEST_F(CheckpointStoreTest, AnInterruptedEraseRefusesWritesUntilItIsFinished) {
  const auto store = make_store();
  store->save(record_of(full_fields()));
  // Makes the erase fail at the live record's vault entry, after the intent file has been written.
  // That file is what later calls recognise the unfinished erase by.
  vault_->fail_deletes_of(entry(CustodyStore::account_prefix),
                          std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
  EXPECT_EQ(failure_of([&] { store->erase_custody(kAccount); }), "storage_failure");
  EXPECT_TRUE(fs::exists(folder() / "erase.pending"));
  // Even reading is refused while the intent is there, because some of the account's data may
  // already be gone and an answer could describe half a state.
  EXPECT_EQ(failure_of([&] { store->read_observation(kAccount, kRead); }), "record_changed");
  EXPECT_EQ(failure_of([&] { store->save(record_of(full_fields())); }), "record_changed");
  EXPECT_EQ(failure_of([&] { store->stage_install(staged_of(full_fields()), kSession); }), "record_changed");
  EXPECT_EQ(
      failure_of([&] { store->attach_key_identity(record_of(full_fields()), kKeyId, unit().bytes(), sample_blob()); }),
      "record_changed");
  vault_->heal();
  // Calling erase again is the way out: it completes the deletion and removes the intent, after
  // which a read reports no record instead of failing.
  store->erase_custody(kAccount);
  EXPECT_FALSE(fs::exists(folder() / "erase.pending"));
  EXPECT_FALSE(vault_->text(entry(CustodyStore::account_prefix)).has_value());
  EXPECT_EQ(store->read_observation(kAccount, kRead).record, std::nullopt);
}

TEST_F(CheckpointStoreTest, EraseDuringAnUnresolvedPromotionIsRecordChanged) {
  // The marker is on disk but the promotion has not been resolved. Erase must refuse before it
  // touches the live record, which the next check still finds.
  leave_promotion_at("promotion.marker");
  EXPECT_EQ(failure_of([&] { make_store()->erase_custody(kAccount); }), "record_changed");
  EXPECT_TRUE(vault_->text(entry(CustodyStore::account_prefix)).has_value());
}

TEST_F(CheckpointStoreTest, ReconciliationOfPlainStates) {
  const auto store = make_store();
  // No evidence, no staging, no live record.
  EXPECT_EQ(store->reconcile_staged_installs(kAccount).outcomes,
            (std::vector<ReconciledInstall>{{kAccount, std::nullopt, InstallOutcome::DISCARDED, std::nullopt}}));
  // An installed live record.
  CustodyRecordFields installed = full_fields();
  // The session named here comes back in the outcome, which shows that an installed record is
  // reported under the session that installed it.
  installed.installation = InstallationStatus::installed(kSession, 5.0);
  store->save(record_of(installed));
  EXPECT_EQ(store->reconcile_staged_installs(kAccount).outcomes,
            (std::vector<ReconciledInstall>{{kAccount, kSession, InstallOutcome::INSTALLED, std::nullopt}}));
  // Staging of the active account is kept for its owner.
  store->stage_install(staged_of(uk_only_fields(), kOtherSession), kOtherSession);
  // The live record is still installed under kSession, yet the outcome names kOtherSession:
  // staging that is present takes precedence in the report.
  EXPECT_EQ(store->reconcile_staged_installs(kAccount).outcomes,
            (std::vector<ReconciledInstall>{{kAccount, kOtherSession, InstallOutcome::STAGED, std::nullopt}}));
  EXPECT_TRUE(vault_->text(entry(CustodyStore::staging_prefix)).has_value());
  // Reconciled while another account is active, it is discarded.
  EXPECT_EQ(store->reconcile_staged_installs(kOtherAccount).outcomes,
            (std::vector<ReconciledInstall>{{kAccount, kOtherSession, InstallOutcome::DISCARDED, std::nullopt},
                                            {kOtherAccount, std::nullopt, InstallOutcome::DISCARDED, std::nullopt}}));
  // The outcome above still names the session of the staging, although the entry itself has been
  // deleted by the time the call returns.
  EXPECT_FALSE(vault_->text(entry(CustodyStore::staging_prefix)).has_value());
}

TEST_F(CheckpointStoreTest, AReadyReconciliationRemovesStrayFilesAndUnreferencedContainersOnly) {
  const auto store = make_store();
  store->save(record_of(with_checkpoint(full_fields(), 1)));
  store->stage_install(staged_of(with_checkpoint(uk_only_fields(), 2)), kSession);
  // Replaces the live list made with 1. Of the three containers, the one for 2 is held by the
  // staging and the one for 3 by the live record, so the first is referred to by nothing.
  store->save(record_of(with_checkpoint(full_fields(), 3)));
  ASSERT_EQ(containers().size(), 3U);
  const std::string live_container =
      store->read_record(kAccount, kRead)->checkpoint_reference()->container_id() + ".bin";
  const std::string staged_container =
      store->read_staged_record(kAccount, kRead)->checkpoint_reference()->container_id() + ".bin";
  write(folder() / "pending_promote.json.0123456789abcdef0123456789abcdef.tmp", "stale");
  write(folder() / "pending_promote.bin.0123456789abcdef0123456789abcdef.tmp", "stale");
  write(folder() / "foreign.txt", "not ours");
  // Named exactly like a container but a folder, so the clean-up must leave it alone; it appears
  // among the expected names below.
  fs::create_directory(folder() / (std::string(32, 'e') + ".bin"));
  EXPECT_TRUE(store->reconcile_staged_installs(kAccount).ready());
  std::vector<std::string> expected = {live_container, staged_container, std::string(32, 'e') + ".bin", "foreign.txt"};
  // The container ids are known only at run time, so the expected names have to be put in order
  // before they can be compared with the listing.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files(), expected);
}

TEST_F(CheckpointStoreTest, ANotReadyReconciliationRemovesNothingForAnyAccount) {
  // kAccount: a commit that landed (journal says installed).
  leave_promotion_at("promotion.commit");
  // kOtherAccount: a marker without its journal.
  leave_promotion_at("promotion.marker", kOtherAccount);
  // Leaves the marker without its journal, so nothing on disk can tell whether the promotion of
  // the other account landed.
  fs::remove(folder(kOtherAccount) / "pending_promote.bin");
  const std::vector<std::string> before = files();
  const Reconciliation result = make_store()->reconcile_staged_installs(kAccount);
  EXPECT_FALSE(result.ready());
  EXPECT_EQ(result.outcomes, (std::vector<ReconciledInstall>{
                                 {kAccount, kSession, InstallOutcome::INSTALLED, std::nullopt},
                                 {kOtherAccount, std::nullopt, InstallOutcome::UNKNOWN_COMMIT, std::nullopt}}));
  // The outcome for kAccount is already certain, but its files and its staging stay because the
  // other account is unresolved. Clean-up starts only when each account has a settled outcome.
  EXPECT_EQ(files(), before);
  EXPECT_TRUE(vault_->text(entry(CustodyStore::staging_prefix)).has_value());
  EXPECT_TRUE(fs::exists(folder(kOtherAccount) / "pending_promote.json"));
}

TEST_F(CheckpointStoreTest, ALandedCommitIsInstalledAndItsEvidenceCleared) {
  leave_promotion_at("promotion.commit");
  const auto store = make_store();
  // The commit has landed, but while its evidence is present a read is refused. Reconciliation has
  // to settle the promotion before the record can be used.
  EXPECT_EQ(failure_of([&] { store->read_record(kAccount, kRead); }), "record_changed");
  const Reconciliation result = store->reconcile_staged_installs(kAccount);
  EXPECT_EQ(result.outcomes,
            (std::vector<ReconciledInstall>{{kAccount, kSession, InstallOutcome::INSTALLED, std::nullopt}}));
  EXPECT_FALSE(vault_->text(entry(CustodyStore::staging_prefix)).has_value());
  EXPECT_TRUE(files().empty());
  const CustodyRecord live = *store->read_record(kAccount, kRead);
  // The promotion time shows that this is the record written by the promotion, not the one saved
  // before it. Its state is FULL although the staging held only uk_only fields, so the live
  // record's part was carried over.
  EXPECT_EQ(live.installation(), InstallationStatus::installed(kSession, kPromotedAt));
  EXPECT_EQ(live.metadata().state, CustodyState::FULL);
}

// An unreadable journal or marker, or one that is not the account's, keeps
// the gate closed with its code.
TEST_F(CheckpointStoreTest, UnreadableEvidenceIsAnUnknownCommitWithItsCode) {
  struct Case {
    std::string label;
    std::function<void(const fs::path& folder)> damage;
    // Empty when nothing was unreadable: a marker without its journal is incomplete evidence and
    // has no failure code to report.
    std::optional<CustodyFailure> failure;
  };
  // Most cases damage bytes, but two keep them well formed: a link to the intact journal, and a
  // valid marker whose session is not the journal's. The oversized journal is the four characters
  // of ELJ1 plus kMaxJournalBytes more, so it is four bytes over the limit.
  const std::vector<Case> cases = {
      {"flipped journal",
       [](const fs::path& f) {
         std::string bytes = contents(f / "pending_promote.bin");
         bytes[20] = static_cast<char>(bytes[20] ^ 1);
         write(f / "pending_promote.bin", bytes);
       },
       CustodyFailure::CORRUPT},
      {"journal of 31 bytes",
       [](const fs::path& f) { write(f / "pending_promote.bin", contents(f / "pending_promote.bin").substr(0, 31)); },
       CustodyFailure::CORRUPT},
      {"oversized journal",
       [](const fs::path& f) { write(f / "pending_promote.bin", "ELJ1" + std::string(kMaxJournalBytes, 'x')); },
       CustodyFailure::CORRUPT},
      {"journal link",
       [](const fs::path& f) {
         fs::rename(f / "pending_promote.bin", f / "moved");
         fs::create_symlink(f / "moved", f / "pending_promote.bin");
       },
       CustodyFailure::DOMAIN_CONFLICT},
      {"marker of another session",
       [](const fs::path& f) {
         write(f / "pending_promote.json", encode_pending_marker(PendingPromote(kOtherSession, kDigestA)));
       },
       CustodyFailure::CORRUPT},
      {"damaged marker", [](const fs::path& f) { write(f / "pending_promote.json", "{"); }, CustodyFailure::CORRUPT},
      {"marker without journal", [](const fs::path& f) { fs::remove(f / "pending_promote.bin"); }, std::nullopt},
  };
  for (const Case& c : cases) {
    leave_promotion_at("promotion.marker");
    c.damage(folder());
    // Taken after the damage, so the later comparison shows that reconciliation neither repaired
    // nor removed the evidence it could not read.
    const std::vector<std::string> before = files();
    const Reconciliation result = make_store()->reconcile_staged_installs(kAccount);
    EXPECT_EQ(result.outcomes,
              (std::vector<ReconciledInstall>{{kAccount, std::nullopt, InstallOutcome::UNKNOWN_COMMIT, c.failure}}))
        << c.label;
    EXPECT_EQ(files(), before) << c.label;
    // Evidence left behind would make the save at the start of the next case fail. The live record
    // may stay, because that save replaces it.
    fs::remove_all(folder());
    vault_->remove(entry(CustodyStore::staging_prefix));
  }
}

TEST_F(CheckpointStoreTest, ACleanupFailureAfterResolutionKeepsTheEvidence) {
  leave_promotion_at("promotion.commit");
  // The commit can be resolved, but the staging entry cannot be deleted. The outcome then drops
  // from INSTALLED to UNKNOWN_COMMIT while still naming the session.
  vault_->fail_deletes_of(entry(CustodyStore::staging_prefix),
                          std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
  const Reconciliation result = make_store()->reconcile_staged_installs(kAccount);
  EXPECT_EQ(result.outcomes, (std::vector<ReconciledInstall>{{kAccount, kSession, InstallOutcome::UNKNOWN_COMMIT,
                                                              CustodyFailure::STORAGE_FAILURE}}));
  // Journal and marker must outlast the failed clean-up, since the next attempt resolves the same
  // promotion from them. Once the vault works again, a new store finishes and clears both.
  EXPECT_TRUE(fs::exists(folder() / "pending_promote.bin"));
  EXPECT_TRUE(fs::exists(folder() / "pending_promote.json"));
  vault_->heal();
  EXPECT_TRUE(make_store()->reconcile_staged_installs(kAccount).ready());
  EXPECT_TRUE(files().empty());
}

TEST_F(CheckpointStoreTest, TheSweepRemovesAbandonedStagingButStopsAtEvidence) {
  const auto store = make_store();
  store->save(record_of(with_checkpoint(full_fields(), 1)));
  store->stage_install(staged_of(with_checkpoint(uk_only_fields(), 2)), kSession);
  // Unlike a reconciliation with the account active, which keeps its staging, the sweep deletes it
  // together with its container. The one container left belongs to the live record.
  store->sweep_abandoned_staging(kAccount);
  EXPECT_FALSE(vault_->text(entry(CustodyStore::staging_prefix)).has_value());
  EXPECT_EQ(containers().size(), 1U);
  EXPECT_EQ(store->read_record(kAccount, kRead), record_of(with_checkpoint(full_fields(), 1)));

  // The evidence belongs to the other account, yet it stops the sweep asked for kAccount: the new
  // staging must still be there afterwards.
  leave_promotion_at("promotion.marker", kOtherAccount);
  active_ = kAccount;
  store->stage_install(staged_of(uk_only_fields()), kSession);
  store->sweep_abandoned_staging(kAccount);
  EXPECT_TRUE(vault_->text(entry(CustodyStore::staging_prefix)).has_value());
}

}  // namespace
}  // namespace elvarin::custody
