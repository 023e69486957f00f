// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "core/error.h"
#include "security/key_vault_error.h"
#include "storage/legacy_digest.h"
#include "store_test_support.h"
#include "support/fault_vault.h"

namespace elvarin::storage {
namespace {

namespace fs = std::filesystem;

// Makes chosen renames or removals fail with an errno, as a file held open
// by another process would.
class FaultFiles final : public DatabaseFileSystem {
 public:
  // Each hook is given a path and returns the errno to raise, or 0 to let the real operation run.
  // The default returns 0 because an empty std::function would throw when called, so a test sets
  // only the hook it needs.
  std::function<int(const fs::path&)> remove_errno = [](const fs::path&) { return 0; };
  std::function<int(const fs::path&)> rename_errno = [](const fs::path&) { return 0; };

  // The hook sees the source path, not the target. The error is raised before the base class runs,
  // so a rename made to fail leaves both names as they were.
  void rename(const fs::path& from, const fs::path& to) override {
    if (const int e = rename_errno(from)) core::raise_os_error("injected", e);
    DatabaseFileSystem::rename(from, to);
  }
  // A removal made to fail never reaches the disk, so the file is still there for the test to find
  // afterwards.
  void remove(const fs::path& file) override {
    if (const int e = remove_errno(file)) core::raise_os_error("injected", e);
    DatabaseFileSystem::remove(file);
  }
};

// The older cache layout, written the way the older client wrote it.
void write_legacy(const fs::path& file, const security::SecureBytes& key, const std::vector<core::Meeting>& meetings,
                  const std::vector<core::Folder>* folders) {
  sqlite::Connection connection(file, sqlite::OpenMode::kReadWriteCreate);
  connection.exec(
      "CREATE TABLE meetings (id TEXT PRIMARY KEY, title TEXT NOT NULL, started_at TEXT NOT NULL, "
      "ended_at TEXT NOT NULL, source TEXT NOT NULL, notes_mode TEXT NOT NULL, nonce BLOB NOT NULL, "
      "payload BLOB NOT NULL, flagged INTEGER NOT NULL DEFAULT 0, folder_id TEXT, trashed_at TEXT)");
  for (const core::Meeting& meeting : meetings) {
    // The older layout keeps the title in its own column only. Erasing it from the payload means a
    // migrated meeting can get its title from nowhere but that column.
    core::json::Value payload = meeting_payload(meeting);
    payload.erase("title");
    const security::SecureBytes plain = serialize_payload(payload);
    // A fresh nonce for each row, as AES-GCM must not use the same nonce twice under one key. The
    // row's id goes into the seal too, so a payload opens only together with its own id.
    const auto nonce = security::random_bytes(12);
    const auto sealed = security::aes_gcm_seal(key.bytes(), nonce, meeting.id, plain.text());
    connection.prepare("INSERT INTO meetings VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)")
        .bind(1, meeting.id)
        .bind(2, meeting.title)
        .bind(3, meeting.started_at)
        .bind(4, meeting.ended_at)
        .bind(5, meeting.source)
        .bind(6, meeting.notes_mode)
        .bind(7, std::span<const std::byte>(nonce))
        .bind(8, std::span<const std::byte>(sealed))
        .bind(9, std::int64_t{meeting.flagged ? 1 : 0})
        .bind(10, meeting.folder_id)
        .bind(11, meeting.trashed_at)
        .run();
  }
  // Null leaves the folders table out altogether, which is not the same as an empty vector: that
  // creates the table without rows.
  if (folders != nullptr) {
    connection.exec("CREATE TABLE folders (id TEXT PRIMARY KEY, name TEXT NOT NULL, created_at TEXT NOT NULL)");
    for (const core::Folder& folder : *folders) {
      connection.prepare("INSERT INTO folders VALUES (?1, ?2, ?3)")
          .bind(1, folder.id)
          .bind(2, folder.name)
          .bind(3, folder.created_at)
          .run();
    }
  }
}

class LifecycleTest : public ::testing::Test {
 protected:
  // Puts the key into the vault in base64, under the name the store looks up, and returns the raw
  // bytes so that write_legacy can seal rows with the same key. Call it before the store is
  // opened, since older rows without their key stop the migration.
  security::SecureBytes install_key() {
    security::SecureBytes key = security::random_secret(32);
    fixture_.vault().set_secret(EncryptedMeetingStore::kDbKeySecretName, base64_encode(key.bytes()));
    return key;
  }
  // The second meeting starts later, so a list, newest first, returns these two in reverse. It
  // also carries values from both places a migration reads: the flag and folder from columns, the
  // speaker renames from the sealed payload.
  std::vector<core::Meeting> legacy_meetings() {
    core::Meeting flagged = make_meeting("m2", "2026-02-01T09:00:00Z", "Older flagged");
    flagged.flagged = true;
    flagged.folder_id = "f1";
    flagged.speaker_renames = {{"You", "Ada"}};
    return {make_meeting("m1", "2026-01-01T09:00:00Z", "Older one"), flagged};
  }
  // The id matches the folder of the flagged meeting above. The last two fields have no column in
  // the older table, so they must come back empty after a migration.
  std::vector<core::Folder> legacy_folders() {
    return {core::Folder{"f1", "Older folder", "2025-12-01T00:00:00+00:00", std::nullopt, std::nullopt}};
  }
  // The environment holds a plain pointer to the file system, so `files` must outlive the returned
  // store. The tests declare it first for that reason.
  std::unique_ptr<EncryptedMeetingStore> open_with(DatabaseFileSystem& files) {
    StoreEnvironment environment = fixture_.environment();
    environment.files = &files;
    return std::make_unique<EncryptedMeetingStore>(fixture_.vault(), fixture_.path(""), environment);
  }
  // Gives 1 while files of the older cache still wait to be removed, and 0 once they are gone.
  std::int64_t receipt_pending() {
    return count_rows(fixture_.db(), "SELECT retirement_pending FROM cache_migration WHERE id = 'legacy-to-v2'");
  }

  StoreFixture fixture_;
};

TEST(LegacyDigestTest, MatchesTheKnownAnswer) {
  elvarin::test_support::TempDir dir;
  sqlite::Connection connection(dir.path() / "elvarin.db", sqlite::OpenMode::kReadWriteCreate);
  // Sorted by name the columns run id, k, n, nonce, title, z, which is not the order declared
  // here, so a digest that skipped the sorting would differ. There is no folders table, yet its
  // name is still part of the digest.
  connection.exec("CREATE TABLE meetings (id TEXT PRIMARY KEY, title TEXT, n REAL, k INTEGER, z TEXT, nonce BLOB)");
  // One row covers text beyond ASCII, a real, an integer, a null and a blob, so the digest's form
  // for each SQLite value type is pinned.
  connection.exec("INSERT INTO meetings VALUES ('a', 'Ünïcode ☃', 1.5, 7, NULL, x'0102')");
  // Computed independently: SHA-256 over "meetings", the 8-byte length and
  // the sorted ", "/": " UTF-8 JSON of the row, then "folders".
  EXPECT_EQ(legacy_digest(connection), "2c82a8b684fe1f01b64c9b5ab7663819a7e46680206d9b0b53e40382ae6a6569");
}

TEST_F(LifecycleTest, OlderCacheMigratesVerifiedAndIsRetired) {
  const security::SecureBytes key = install_key();
  const auto folders = legacy_folders();
  write_legacy(fixture_.path("elvarin.db"), key, legacy_meetings(), &folders);
  // Side files and earlier quarantined copies of the older cache are planted as well, because
  // retirement has to remove them along with the main file.
  write_file_bytes(fixture_.path("elvarin.db-shm"), "x");
  write_file_bytes(fixture_.path("elvarin.db.corrupt-20250101T000000Z"), "old");
  write_file_bytes(fixture_.path("elvarin.db-wal.corrupt-20250101T000000Z"), "old");

  auto store = fixture_.open();
  const std::vector<core::Meeting> listed = store->list();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].to_dict(), legacy_meetings()[1].to_dict());
  EXPECT_EQ(listed[1].to_dict(), legacy_meetings()[0].to_dict());
  EXPECT_EQ(store->list_folders(), folders);
  EXPECT_EQ(receipt_pending(), 0);
  for (std::string_view gone : {"elvarin.db", "elvarin.db-shm", "elvarin.db.corrupt-20250101T000000Z",
                                "elvarin.db-wal.corrupt-20250101T000000Z", "elvarin-v2.db.migrating"}) {
    EXPECT_FALSE(fs::exists(fixture_.path(gone))) << gone;
  }
  // A migration loses nothing, so it is not reported as a reset, and the key that sealed the older
  // rows stays in use.
  EXPECT_FALSE(store->consume_cache_reset());
  EXPECT_EQ(vault_key(fixture_.vault()), key);
}

TEST_F(LifecycleTest, BusyOlderCacheLeavesRetirementPendingUntilTheNextOpen) {
  const security::SecureBytes key = install_key();
  write_legacy(fixture_.path("elvarin.db"), key, legacy_meetings(), nullptr);
  FaultFiles files;
  // Only the main file is busy. The migration itself succeeds and its meetings can be read; just
  // the removal of the source is left over.
  files.remove_errno = [&](const fs::path& file) { return file == fixture_.path("elvarin.db") ? EBUSY : 0; };
  {
    auto store = open_with(files);
    EXPECT_EQ(store->list().size(), 2u);
  }
  EXPECT_EQ(receipt_pending(), 1);
  EXPECT_TRUE(fs::exists(fixture_.path("elvarin.db")));
  // Three waits between the four attempts.
  const auto sleeps = fixture_.sleeper().sleeps();
  // Only the first three waits are pinned, each 25 ms longer than the one before. Further waits
  // may follow them.
  ASSERT_GE(sleeps.size(), 3u);
  EXPECT_EQ(sleeps[0], std::chrono::milliseconds(25));
  EXPECT_EQ(sleeps[1], std::chrono::milliseconds(50));
  EXPECT_EQ(sleeps[2], std::chrono::milliseconds(75));

  // This open uses the fixture's own file system, without the injected error, so the pending
  // removal now goes through and the receipt is cleared.
  auto store = fixture_.open();
  EXPECT_EQ(receipt_pending(), 0);
  EXPECT_FALSE(fs::exists(fixture_.path("elvarin.db")));
  EXPECT_EQ(store->list().size(), 2u);
}

TEST_F(LifecycleTest, OlderCacheChangedBeforeRetirementIsRefused) {
  const security::SecureBytes key = install_key();
  write_legacy(fixture_.path("elvarin.db"), key, legacy_meetings(), nullptr);
  FaultFiles files;
  files.remove_errno = [&](const fs::path& file) { return file == fixture_.path("elvarin.db") ? EACCES : 0; };
  // The store is a temporary and closes at the end of this statement. It leaves a finished
  // migration whose source could not be removed, which is the state the edit below needs.
  open_with(files);
  {
    sqlite::Connection legacy(fixture_.path("elvarin.db"), sqlite::OpenMode::kReadWrite);
    // The edit touches a readable column and not the sealed payload, and must still be noticed.
    // Removing the file now would lose a change that v2 does not have.
    legacy.exec("UPDATE meetings SET title = 'edited by an older client' WHERE id = 'm1'");
  }
  try {
    fixture_.open();
    FAIL() << "expected a failure";
  } catch (const core::RuntimeError& failure) {
    EXPECT_EQ(failure.message(), "Legacy cache changed; downgrade is unsupported.");
  }
  EXPECT_TRUE(fs::exists(fixture_.path("elvarin.db")));
}

TEST_F(LifecycleTest, OlderCacheRowsNeedTheirExistingKey) {
  // The key is used for sealing and then dropped, so the vault holds nothing that could open these
  // rows.
  write_legacy(fixture_.path("elvarin.db"), security::random_secret(32), legacy_meetings(), nullptr);
  try {
    fixture_.open();
    FAIL() << "expected a failure";
  } catch (const core::RuntimeError& failure) {
    EXPECT_EQ(failure.message(), "Legacy cache migration requires its existing data key.");
  }
  EXPECT_TRUE(fs::exists(fixture_.path("elvarin.db")));
  // The refusal must leave no trace: no v2 database, and no new key in the vault, which could not
  // open the older rows anyway.
  EXPECT_FALSE(fs::exists(fixture_.db()));
  EXPECT_TRUE(vault_text(fixture_.vault()).empty());
}

TEST_F(LifecycleTest, EmptyOlderCacheGetsANewKeyAndMigrates) {
  // With no meetings nothing is ever sealed under this key, so its absence from the vault does not
  // matter and the store may make its own.
  write_legacy(fixture_.path("elvarin.db"), security::random_secret(32), {}, nullptr);
  auto store = fixture_.open();
  EXPECT_TRUE(store->list().empty());
  EXPECT_EQ(vault_key(fixture_.vault()).size(), 32u);
  EXPECT_FALSE(fs::exists(fixture_.path("elvarin.db")));
}

TEST_F(LifecycleTest, UnreachableVaultDefersTheMigrationUntilItAnswers) {
  elvarin::test_support::FaultVault vault;
  const security::SecureBytes key = security::random_secret(32);
  vault.set_secret(EncryptedMeetingStore::kDbKeySecretName, base64_encode(key.bytes()));
  write_legacy(fixture_.path("elvarin.db"), key, legacy_meetings(), nullptr);
  // Set only after the key is stored, so the key exists but cannot be read. Passing nullptr later
  // lifts the failure.
  vault.fail_reads(std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
  // Opening succeeds although the vault does not answer. The error comes from the calls that need
  // content, and until then neither the older file nor v2 is touched.
  auto store = fixture_.open(&vault);
  EXPECT_THROW(store->get("m1"), security::KeyVaultUnavailable);
  EXPECT_THROW(store->list(), security::KeyVaultUnavailable);
  EXPECT_TRUE(fs::exists(fixture_.path("elvarin.db")));
  EXPECT_FALSE(fs::exists(fixture_.db()));
  vault.fail_reads(nullptr);
  // The same store object recovers: the first read after the vault answers carries out the
  // migration and retires the older file, with no need to reopen.
  EXPECT_EQ(store->get("m1")->title, "Older one");
  EXPECT_FALSE(fs::exists(fixture_.path("elvarin.db")));
  EXPECT_EQ(store->list().size(), 2u);
}

TEST_F(LifecycleTest, RefusesInconsistentFolders) {
  // `arrange` brings the folder into the state to be refused, and the open that follows must fail
  // with exactly `message`.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string message;
  };
  const std::vector<Case> cases{
      {"staging without sources", [&] { write_file_bytes(fixture_.path("elvarin-v2.db.migrating"), ""); },
       "Incomplete cache migration has no legacy source."},
      {"older cache beside v2",
       [&] {
         fixture_.open();
         write_legacy(fixture_.path("elvarin.db"), security::random_secret(32), {}, nullptr);
       },
       "Legacy cache reappeared beside v2; downgrade is unsupported."},
      {"newer schema",
       [&] {
         // The temporary store creates a valid v2 database and closes it. Its schema version is 2,
         // so 3 stands for a newer client.
         fixture_.open();
         sqlite::Connection(fixture_.db(), sqlite::OpenMode::kReadWrite).exec("PRAGMA user_version = 3");
       },
       "Unsupported cache schema; downgrade is unsupported."},
  };
  for (const Case& c : cases) {
    // The cases share one fixture, so files from the case before are cleared first. The vault is
    // not cleared.
    for (const auto& entry : fs::directory_iterator(fixture_.path(""))) fs::remove_all(entry.path());
    c.arrange();
    try {
      fixture_.open();
      // Unlike FAIL, this does not return from the test, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": expected a failure";
    } catch (const core::RuntimeError& failure) {
      EXPECT_EQ(failure.message(), c.message) << c.name;
    }
  }
}

// --- quarantine ---

class DamagedDatabaseTest : public LifecycleTest, public ::testing::WithParamInterface<std::string_view> {};

TEST_P(DamagedDatabaseTest, IsMovedAsideAndReplacedByAnEmptyDatabase) {
  {
    auto store = fixture_.open();
    // 40 meetings with 3000 characters each come to about 120 KB of text, so the file spans many
    // pages and cutting it in half loses real content.
    for (int i = 0; i < 40; ++i) {
      core::Meeting meeting = make_meeting("m" + std::to_string(i));
      meeting.transcript.segments.front().text = std::string(3000, 'w');
      store->save(meeting);
    }
  }
  const std::string original = read_file_bytes(fixture_.db());
  // "random" keeps the size but overwrites every byte, header included. "truncated" keeps an
  // intact header with half the pages missing. "header_only" is 215 bytes: the 15 characters
  // SQLite files begin with, then 200 zeros.
  const std::string damaged = GetParam() == "random"      ? std::string(original.size(), '\x5a')
                              : GetParam() == "truncated" ? original.substr(0, original.size() / 2)
                                                          : std::string("SQLite format 3") + std::string(200, '\0');
  write_file_bytes(fixture_.db(), damaged);

  auto store = fixture_.open();
  const fs::path moved = fixture_.path("elvarin-v2.db.corrupt-20260405T070809Z");
  EXPECT_EQ(store->quarantined_database_path(), moved);
  // The damaged file is moved byte for byte, so whatever could still be recovered from it is kept.
  EXPECT_EQ(read_file_bytes(moved), damaged);
  EXPECT_TRUE(store->list().empty());
  // The reset is reported once; asking clears it, so the second call gives false.
  EXPECT_TRUE(store->consume_cache_reset());
  EXPECT_FALSE(store->consume_cache_reset());
  store->save(make_meeting("after"));
  EXPECT_EQ(store->meeting_ids(), std::vector<std::string>{"after"});
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedDatabaseTest, ::testing::Values("random", "truncated", "header_only"));

TEST_F(LifecycleTest, QuarantineNameAlreadyTakenMovesNothingAndFails) {
  write_file_bytes(fixture_.db(), std::string(4096, '\x17'));
  // Takes the very name the quarantine would use. The open must then fail rather than overwrite
  // either file, as both may hold the only copy of something.
  write_file_bytes(fixture_.path("elvarin-v2.db.corrupt-20260405T070809Z"), "first");
  EXPECT_THROW(fixture_.open(), sqlite::DatabaseError);
  EXPECT_EQ(read_file_bytes(fixture_.db()), std::string(4096, '\x17'));
  EXPECT_EQ(read_file_bytes(fixture_.path("elvarin-v2.db.corrupt-20260405T070809Z")), "first");
}

TEST_F(LifecycleTest, DamagedV2WithOlderCacheIsMigratedAgain) {
  const security::SecureBytes key = install_key();
  write_legacy(fixture_.path("elvarin.db"), key, legacy_meetings(), nullptr);
  // While the older cache still exists, a damaged v2 costs nothing: it is moved aside, the
  // meetings are migrated once more, and only then is the older file retired.
  write_file_bytes(fixture_.db(), std::string(8192, '\x01'));
  auto store = fixture_.open();
  EXPECT_TRUE(store->quarantined_database_path());
  EXPECT_EQ(store->list().size(), 2u);
  EXPECT_FALSE(fs::exists(fixture_.path("elvarin.db")));
}

// --- wipe ---

TEST_F(LifecycleTest, WipeErasesContentAndKeyButKeepsQuarantinedCopies) {
  auto store = fixture_.open();
  store->save(make_meeting("m1"));
  store->save_folder(core::Folder{"f1", "n", "t", std::nullopt, std::nullopt});
  store->mark_title_repair_complete("a");
  const std::string old_key = vault_text(fixture_.vault());
  // The first four must go with the wipe. The last, a quarantined copy of v2, must stay, while the
  // quarantined copy of the older cache is erased.
  for (std::string_view leftover : {"elvarin.db-wal", "elvarin-v2.db.migrating", "elvarin-v2.db.migrating-journal",
                                    "elvarin.db.corrupt-1", "elvarin-v2.db.corrupt-20250101T000000Z"}) {
    write_file_bytes(fixture_.path(leftover), "x");
  }
  store->wipe_local_data();
  EXPECT_TRUE(vault_text(fixture_.vault()).empty());
  EXPECT_FALSE(fs::exists(fixture_.db()));
  for (std::string_view gone :
       {"elvarin.db-wal", "elvarin-v2.db.migrating", "elvarin-v2.db.migrating-journal", "elvarin.db.corrupt-1"}) {
    EXPECT_FALSE(fs::exists(fixture_.path(gone))) << gone;
  }
  EXPECT_TRUE(fs::exists(fixture_.path("elvarin-v2.db.corrupt-20250101T000000Z")));
  // A wipe that was asked for is not reported as a reset, unlike one finished by a later open.
  EXPECT_FALSE(store->consume_cache_reset());

  // The store stays usable after a wipe: this read finds no file and leaves a new, empty database
  // at the current schema version.
  EXPECT_TRUE(store->list().empty());
  EXPECT_EQ(sqlite::Connection(fixture_.db(), sqlite::OpenMode::kReadOnly).user_version(), 2);
  store->save(make_meeting("m2"));
  const std::string new_key = vault_text(fixture_.vault());
  EXPECT_FALSE(new_key.empty());
  EXPECT_NE(new_key, old_key);
  EXPECT_EQ(store->meeting_ids(), std::vector<std::string>{"m2"});
}

TEST_F(LifecycleTest, InterruptedWipeIsFinishedAtTheNextOpen) {
  {
    auto store = fixture_.open();
    store->save(make_meeting("m1"));
  }
  const std::string old_key = vault_text(fixture_.vault());
  // As if the process died right after recording the intent.
  sqlite::Connection(fixture_.db(), sqlite::OpenMode::kReadWrite)
      .exec(
          "INSERT INTO cache_migration (id, nonce, payload, retirement_pending, wipe_pending) "
          "VALUES ('legacy-to-v2', x'', x'', 0, 1)");
  // Opening finds the recorded intent and completes the wipe before any content can be read.
  auto store = fixture_.open();
  EXPECT_TRUE(store->consume_cache_reset());
  EXPECT_TRUE(store->list().empty());
  EXPECT_NE(vault_text(fixture_.vault()), old_key);
  // The intent goes last of all; if it stayed, the next open would wipe again.
  EXPECT_EQ(count_rows(fixture_.db(), "SELECT COUNT(*) FROM cache_migration"), 0);
}

TEST_F(LifecycleTest, FailedWipeRefusesContentUntilAWipeSucceeds) {
  FaultFiles files;
  int failures_left = 1;
  // The counter is touched only when the path matches. The first such removal sees 1 and fails
  // with EIO, the next sees 0 and passes, so the second wipe below succeeds.
  files.remove_errno = [&](const fs::path& file) {
    return file == fixture_.path("elvarin-v2.db.migrating-wal") && failures_left-- > 0 ? EIO : 0;
  };
  auto store = open_with(files);
  store->save(make_meeting("m1"));
  EXPECT_THROW(store->wipe_local_data(), core::OSError);
  EXPECT_TRUE(vault_text(fixture_.vault()).empty());  // the key is gone regardless
  try {
    store->list();
    FAIL() << "expected a failure";
  } catch (const core::RuntimeError& failure) {
    EXPECT_EQ(failure.message(), EncryptedMeetingStore::kWipePendingMessage);
  }
  EXPECT_THROW(store->save(make_meeting("m2")), core::RuntimeError);
  EXPECT_EQ(count_rows(fixture_.db(), "SELECT COUNT(*) FROM meetings"), 0);  // rows were erased first
  store->wipe_local_data();
  EXPECT_TRUE(store->list().empty());
}

TEST_F(LifecycleTest, WipeTheVaultRefusesKeepsItsIntentUntilTheKeyIsGone) {
  elvarin::test_support::FaultVault vault;
  auto store = fixture_.open(&vault);
  store->save(make_meeting("m1"));
  const std::string old_key = vault_text(vault);
  vault.fail_deletes(std::make_exception_ptr(security::KeyVaultUnavailable(3)));
  // The rows can be erased but the key cannot, so the wipe is only half done and has to be
  // remembered in the database file.
  EXPECT_THROW(store->wipe_local_data(), security::KeyVaultUnavailable);
  // The old key is still in the vault, so the intent that destroys it stays.
  ASSERT_TRUE(fs::exists(fixture_.db()));
  EXPECT_EQ(count_rows(fixture_.db(), "SELECT COUNT(*) FROM cache_migration WHERE wipe_pending = 1"), 1);
  EXPECT_EQ(count_rows(fixture_.db(), "SELECT COUNT(*) FROM meetings"), 0);
  EXPECT_THROW(store->list(), core::RuntimeError);  // refused at the gate, not read under the old key
  // Closes the first store, so that the next open has to learn of the unfinished wipe from the
  // file alone.
  store.reset();

  vault.fail_deletes(nullptr);
  auto reopened = fixture_.open(&vault);
  EXPECT_TRUE(reopened->consume_cache_reset());
  EXPECT_TRUE(reopened->list().empty());
  reopened->save(make_meeting("m2"));
  EXPECT_NE(vault_text(vault), old_key);
}

}  // namespace
}  // namespace elvarin::storage
