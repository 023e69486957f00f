// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include "core/uuid7.h"
#include "security/key_vault_error.h"
#include "store_test_support.h"
#include "support/fault_vault.h"

namespace elvarin::storage {
namespace {

core::Meeting rich_meeting() {
  core::Meeting meeting = make_meeting("018f0000-0000-7000-8000-000000000001");
  meeting.title = "Zanzibar merger talks";
  meeting.transcript.segments.emplace_back("Remote", 5.0, 9.0, "The confidential pelican figure is final");
  core::Notes notes;
  notes.title = "Merger notes";
  notes.summary = "Agreed the walrus valuation";
  notes.key_points = {"Octopus clause"};
  meeting.notes = notes;
  meeting.speaker_renames = {{"Remote", "Bartholomew Quince"}};
  meeting.flagged = true;
  meeting.folder_id = "folder-1";
  meeting.transcript_provider = "cloud";
  meeting.notes_model = "notes-model";
  meeting.notes_usage = core::NotesUsage{"priority", "standard"};
  meeting.notes_style_id = "style-1";
  meeting.notes_generated_at = "2026-03-01T11:05:00Z";
  meeting.server_updated_at = "2026-03-01T11:06:00Z";
  meeting.revision = 4;
  meeting.representation = "plaintext";
  return meeting;
}

void exec_on(const std::filesystem::path& db, std::string_view sql, std::string_view a = {}, std::string_view b = {}) {
  sqlite::Connection connection(db, sqlite::OpenMode::kReadWrite);
  sqlite::Statement statement = connection.prepare(sql);
  if (!a.empty()) statement.bind(1, a);
  if (!b.empty()) statement.bind(2, b);
  statement.run();
}

std::vector<std::byte> nonce_of(const std::filesystem::path& db, std::string_view id) {
  sqlite::Connection connection(db, sqlite::OpenMode::kReadOnly);
  sqlite::Statement query = connection.prepare("SELECT nonce FROM meetings WHERE id = ?1");
  query.bind(1, id);
  if (!query.step()) return {};
  return {query.blob(0).begin(), query.blob(0).end()};
}

class EncryptedStoreTest : public ::testing::Test {
 protected:
  StoreFixture fixture_;
};

TEST_F(EncryptedStoreTest, FreshFolderGetsSchemaVersionTwoAndANewKey) {
  auto store = fixture_.open();
  EXPECT_EQ(store->db_path(), fixture_.db());
  sqlite::Connection connection(fixture_.db(), sqlite::OpenMode::kReadOnly);
  EXPECT_EQ(connection.user_version(), 2);
  for (std::string_view table : {"meetings", "folders", "cache_migration", "sync_metadata"}) {
    EXPECT_TRUE(connection.table_exists(table)) << table;
  }
  EXPECT_TRUE(connection.column_exists("cache_migration", "wipe_pending"));
  sqlite::Statement index =
      connection.prepare("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'idx_meetings_started_at'");
  EXPECT_TRUE(index.step());
  EXPECT_EQ(vault_key(fixture_.vault()).size(), 32u);
  EXPECT_FALSE(store->has_local_data());
  EXPECT_FALSE(store->consume_cache_reset());
}

TEST_F(EncryptedStoreTest, SaveAndGetRoundTripEveryField) {
  auto store = fixture_.open();
  const core::Meeting meeting = rich_meeting();
  store->save(meeting);
  EXPECT_EQ(store->get(meeting.id), meeting);
  EXPECT_EQ(store->get("no-such-id"), std::nullopt);
  // A second store object reads the same rows with the same vault key.
  auto reopened = fixture_.open();
  EXPECT_EQ(reopened->get(meeting.id), meeting);
  EXPECT_TRUE(reopened->has_local_data());
}

TEST_F(EncryptedStoreTest, ListIsNewestFirstWithTiesByLargerId) {
  auto store = fixture_.open();
  store->save(make_meeting("a", "2026-03-01T10:00:00Z"));
  store->save(make_meeting("c", "2026-03-01T10:00:00Z"));
  store->save(make_meeting("b", "2026-03-02T10:00:00Z"));
  std::vector<std::string> ids;
  for (const core::Meeting& meeting : store->list()) ids.push_back(meeting.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(store->meeting_ids(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(EncryptedStoreTest, ColumnUpdatesLeaveTheCiphertextAlone) {
  auto store = fixture_.open();
  store->save(make_meeting("m1"));
  const auto nonce = nonce_of(fixture_.db(), "m1");
  store->set_flagged("m1", true);
  store->set_folder("m1", std::string("f1"));
  store->set_trashed("m1", std::string("2026-03-03T00:00:00Z"));
  EXPECT_EQ(nonce_of(fixture_.db(), "m1"), nonce);
  core::Meeting read = *store->get("m1");
  EXPECT_TRUE(read.flagged);
  EXPECT_EQ(read.folder_id, "f1");
  EXPECT_EQ(read.trashed_at, "2026-03-03T00:00:00Z");
  store->set_folder("m1", std::nullopt);
  store->set_trashed("m1", std::nullopt);
  store->set_flagged("m1", false);
  read = *store->get("m1");
  EXPECT_FALSE(read.flagged);
  EXPECT_EQ(read.folder_id, std::nullopt);
  EXPECT_EQ(read.trashed_at, std::nullopt);
  // Ids without a row are no-ops.
  store->set_flagged("ghost", true);
  store->delete_meeting("ghost");
  store->delete_meeting("m1");
  EXPECT_EQ(store->get("m1"), std::nullopt);
  EXPECT_TRUE(store->list().empty());
}

TEST_F(EncryptedStoreTest, DatabaseFileNeverHoldsContentInReadableForm) {
  auto store = fixture_.open();
  store->save(rich_meeting());
  core::Folder folder = store->create_folder("Kilimanjaro Projects");
  store->rename_folder(folder.id, "Serengeti Archive");
  store->save_many(meetings_from(std::vector<core::Meeting>{rich_meeting()}));
  store->mark_folder_repair_needed("account@example.com");
  const std::string bytes = read_file_bytes(fixture_.db());
  for (std::string_view secret :
       {"Zanzibar", "pelican", "budget", "walrus", "Octopus", "Merger notes", "Bartholomew", "Quince", "Kilimanjaro",
        "Serengeti", "account@example.com", "notes-model", "style-1", "priority"}) {
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  }
  // The readable columns are there, so the scan is looking at the right file.
  EXPECT_NE(bytes.find("018f0000-0000-7000-8000-000000000001"), std::string::npos);
}

TEST_F(EncryptedStoreTest, EverySaveDrawsAFreshNonce) {
  auto store = fixture_.open();
  store->save(make_meeting("m1"));
  const auto first = nonce_of(fixture_.db(), "m1");
  store->save(make_meeting("m1"));
  const auto second = nonce_of(fixture_.db(), "m1");
  EXPECT_EQ(first.size(), 12u);
  EXPECT_NE(first, second);
}

// Another row's payload, nonce, or both, moved into this row never decrypts.
class SwappedPayloadTest : public EncryptedStoreTest, public ::testing::WithParamInterface<std::string_view> {};

TEST_P(SwappedPayloadTest, IsRefusedAndNothingIsDecryptedWrongly) {
  auto store = fixture_.open();
  store->save(make_meeting("victim", "2026-03-01T10:00:00Z", "Victim title"));
  store->save(make_meeting("donor", "2026-03-02T10:00:00Z", "Donor title"));
  exec_on(fixture_.db(), GetParam(), "victim", "donor");
  auto fresh = fixture_.open();
  EXPECT_THROW(fresh->get("victim"), AuthenticationError);
  EXPECT_THROW(fresh->verify_readable(), AuthenticationError);
  EXPECT_EQ(fresh->get("donor")->title, "Donor title");
  // Listing leaves the unreadable row out instead of hiding every meeting,
  // every time it meets it.
  for (std::uint64_t round = 1; round <= 2; ++round) {
    const std::vector<core::Meeting> listed = fresh->list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().title, "Donor title");
    EXPECT_EQ(fresh->unreadable_skipped_count(), round);
  }
  // The ids stay reachable without decryption, so sync can prune the row.
  EXPECT_EQ(fresh->meeting_ids(), (std::vector<std::string>{"donor", "victim"}));
}

INSTANTIATE_TEST_SUITE_P(
    Columns, SwappedPayloadTest,
    ::testing::Values("UPDATE meetings SET nonce = (SELECT nonce FROM meetings WHERE id = ?2), "
                      "payload = (SELECT payload FROM meetings WHERE id = ?2) WHERE id = ?1",
                      "UPDATE meetings SET nonce = (SELECT nonce FROM meetings WHERE id = ?2) WHERE id = ?1",
                      "UPDATE meetings SET payload = (SELECT payload FROM meetings WHERE id = ?2) WHERE id = ?1"));

struct UnreadableRow {
  std::string name;
  // The plaintext sealed into the row under the right key; empty: the
  // stored ciphertext gets one bit flipped instead.
  std::string plaintext;
};

void PrintTo(const UnreadableRow& value, std::ostream* out) { *out << value.name; }

class UnreadableRowTest : public EncryptedStoreTest, public ::testing::WithParamInterface<UnreadableRow> {};

// The server holds every meeting, so one row that cannot be read is left
// out of the list (and left for the prune by id) instead of hiding the rest.
TEST_P(UnreadableRowTest, IsLeftOutOfTheListButNotOutOfTheStrictChecks) {
  auto store = fixture_.open();
  store->save(make_meeting("a", "2026-03-01T10:00:00Z"));
  store->save(make_meeting("b", "2026-03-02T10:00:00Z"));
  store->save(make_meeting("c", "2026-03-03T10:00:00Z"));
  {
    sqlite::Connection connection(fixture_.db(), sqlite::OpenMode::kReadWrite);
    if (GetParam().plaintext.empty()) {
      connection.exec("UPDATE meetings SET payload = CAST(payload AS BLOB) || x'00' WHERE id = 'b'");
    } else {
      const auto nonce = security::random_bytes(12);
      const auto sealed = security::aes_gcm_seal(vault_key(fixture_.vault()).bytes(), nonce, "b", GetParam().plaintext);
      connection.prepare("UPDATE meetings SET nonce = ?1, payload = ?2 WHERE id = 'b'")
          .bind(1, std::span<const std::byte>(nonce))
          .bind(2, std::span<const std::byte>(sealed))
          .run();
    }
  }
  auto reader = fixture_.open();
  for (std::uint64_t round = 1; round <= 2; ++round) {
    std::vector<std::string> ids;
    for (const core::Meeting& meeting : reader->list()) ids.push_back(meeting.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(reader->unreadable_skipped_count(), round);
  }
  EXPECT_ANY_THROW(reader->verify_readable());
  EXPECT_ANY_THROW(reader->get("b"));
  EXPECT_EQ(reader->meeting_ids(), (std::vector<std::string>{"a", "b", "c"}));
  // Pruned by id, the row is gone and nothing is left out any more.
  reader->delete_meeting("b");
  EXPECT_EQ(reader->list().size(), 2u);
  EXPECT_EQ(reader->unreadable_skipped_count(), 2u);
  EXPECT_NO_THROW(reader->verify_readable());
}

INSTANTIATE_TEST_SUITE_P(Rows, UnreadableRowTest,
                         ::testing::Values(UnreadableRow{"FailsAuthentication", ""},
                                           UnreadableRow{"NotAnObject", "[1, 2]"},
                                           UnreadableRow{"WithoutATranscript", R"({"title": "t"})"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(EncryptedStoreTest, FoldersSortByCaseFoldedNameThenCreationThenId) {
  auto store = fixture_.open();
  store->save_folder(core::Folder{"3", "beta", "2026-01-01T00:00:00+00:00", std::nullopt, std::nullopt});
  store->save_folder(core::Folder{"2", "Alpha", "2026-01-02T00:00:00+00:00", 3, "sealed"});
  store->save_folder(core::Folder{"1", "alpha", "2026-01-03T00:00:00+00:00", std::nullopt, std::nullopt});
  store->save_folder(core::Folder{"0", "ALPHA", "2026-01-02T00:00:00+00:00", std::nullopt, std::nullopt});
  std::vector<std::string> ids;
  for (const core::Folder& folder : store->list_folders()) ids.push_back(folder.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"0", "2", "1", "3"}));
  EXPECT_EQ(store->folder_ids(), (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(store->get_folder("2"), (core::Folder{"2", "Alpha", "2026-01-02T00:00:00+00:00", 3, "sealed"}));
  EXPECT_EQ(store->get_folder("nope"), std::nullopt);
}

TEST_F(EncryptedStoreTest, CreateRenameAndDeleteFolder) {
  auto store = fixture_.open();
  core::Folder created = store->create_folder("Projects");
  EXPECT_TRUE(core::is_uuid7(created.id));
  EXPECT_EQ(created.created_at, "2026-04-05T07:08:09+00:00");
  fixture_.clock().advance(std::chrono::microseconds(1500));
  EXPECT_EQ(store->create_folder("Later").created_at, "2026-04-05T07:08:09.001500+00:00");

  store->save_folder(core::Folder{"f", "Old", "2026-01-01T00:00:00+00:00", 7, "plaintext"});
  store->rename_folder("f", "New");
  EXPECT_EQ(store->get_folder("f"), (core::Folder{"f", "New", "2026-01-01T00:00:00+00:00", 7, "plaintext"}));
  store->rename_folder("ghost", "Nothing");
  EXPECT_EQ(store->get_folder("ghost"), std::nullopt);

  core::Meeting member = make_meeting("m1");
  member.folder_id = "f";
  store->save(member);
  store->delete_folder("f");
  EXPECT_EQ(store->get_folder("f"), std::nullopt);
  const std::optional<core::Meeting> kept = store->get("m1");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->folder_id, std::nullopt);
}

TEST_F(EncryptedStoreTest, SaveFolderIfNewerComparesRevisions) {
  struct Case {
    std::optional<std::int64_t> stored;
    std::optional<std::int64_t> incoming;
    bool written;
  };
  const Case cases[] = {{5, 5, false}, {5, std::nullopt, false},           {5, 4, false},
                        {5, 6, true},  {std::nullopt, std::nullopt, true}, {std::nullopt, 1, true}};
  auto store = fixture_.open();
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "folder-" + std::to_string(n++);
    store->save_folder(core::Folder{id, "stored", "t", c.stored, std::nullopt});
    const core::Folder incoming{id, "incoming", "t", c.incoming, "sealed"};
    EXPECT_EQ(store->save_folder_if_newer(incoming), c.written) << id;
    EXPECT_EQ(store->get_folder(id)->name, c.written ? "incoming" : "stored") << id;
  }
  EXPECT_TRUE(store->save_folder_if_newer(core::Folder{"absent", "new", "t", std::nullopt, std::nullopt}));
}

TEST_F(EncryptedStoreTest, UnreadableStoredFolderFailsUnlessRecovering) {
  auto store = fixture_.open();
  store->save_folder(core::Folder{"a", "one", "t", 9, std::nullopt});
  store->save_folder(core::Folder{"b", "two", "t", 1, std::nullopt});
  exec_on(fixture_.db(), "UPDATE folders SET payload = (SELECT payload FROM folders WHERE id = ?2) WHERE id = ?1", "a",
          "b");
  const core::Folder incoming{"a", "fresh", "t", 2, std::nullopt};
  EXPECT_THROW(store->save_folder_if_newer(incoming), AuthenticationError);
  EXPECT_TRUE(store->save_folder_if_newer(incoming, true));
  EXPECT_EQ(store->get_folder("a"), incoming);
}

TEST_F(EncryptedStoreTest, FolderRepairMarkersHoldOneStateAtATime) {
  auto store = fixture_.open();
  const std::string account = "acct-1";
  EXPECT_FALSE(store->folder_repair_complete(account));
  EXPECT_FALSE(store->folder_repair_needed(account));
  store->mark_folder_repair_complete(account);
  EXPECT_TRUE(store->folder_repair_complete(account));
  store->mark_folder_repair_needed(account);
  EXPECT_FALSE(store->folder_repair_complete(account));
  EXPECT_TRUE(store->folder_repair_needed(account));
  EXPECT_FALSE(store->folder_repair_needed("acct-2"));
  EXPECT_FALSE(store->title_repair_complete(account));
  store->mark_title_repair_complete(account);
  EXPECT_TRUE(store->title_repair_complete(account));
  // The row is keyed by the SHA-256 of the account id's exact bytes.
  sqlite::Connection connection(fixture_.db(), sqlite::OpenMode::kReadOnly);
  sqlite::Statement query = connection.prepare("SELECT COUNT(*) FROM sync_metadata WHERE id = ?1");
  query.bind(1, "sealed-folder-repair-v1:" + core::sha256_hex(account));
  ASSERT_TRUE(query.step());
  EXPECT_EQ(query.integer(0), 1);
}

TEST_F(EncryptedStoreTest, UnreadableMarkersAnswerTheirSafeDefaults) {
  auto store = fixture_.open();
  store->mark_folder_repair_complete("a");
  store->mark_title_repair_complete("a");
  store->save_title_repair_progress("a", TitleRepairProgress{{"m1"}, {{"m2", 1}}});
  // Scramble every marker by moving payloads between rows.
  exec_on(fixture_.db(), "UPDATE sync_metadata SET payload = x'00112233445566778899aabbccddeeff00'");
  EXPECT_FALSE(store->folder_repair_complete("a"));
  EXPECT_TRUE(store->folder_repair_needed("a"));
  EXPECT_FALSE(store->title_repair_complete("a"));
  EXPECT_EQ(store->title_repair_progress("a"), TitleRepairProgress{});
}

TEST_F(EncryptedStoreTest, TitleRepairProgressRoundTripsAndRejectsBadCounts) {
  auto store = fixture_.open();
  EXPECT_EQ(store->title_repair_progress("a"), TitleRepairProgress{});
  const TitleRepairProgress progress{{"z", "b"}, {{"y", 2}, {"c", 1}}};
  store->save_title_repair_progress("a", progress);
  EXPECT_EQ(store->title_repair_progress("a"), progress);

  const std::string row_id = "sealed-title-repair-v1-progress:" + core::sha256_hex("a");
  const security::SecureBytes key = vault_key(fixture_.vault());
  for (std::string_view bad :
       {R"({"terminal": [], "attempts": {"m": 3}})", R"({"terminal": [], "attempts": {"m": true}})",
        R"({"terminal": [], "attempts": {"m": 0}})", R"({"terminal": [1], "attempts": {}})",
        R"({"terminal": [], "attempts": []})"}) {
    const auto nonce = security::random_bytes(12);
    const auto sealed = security::aes_gcm_seal(key.bytes(), nonce, row_id, bad);
    sqlite::Connection connection(fixture_.db(), sqlite::OpenMode::kReadWrite);
    connection.prepare("UPDATE sync_metadata SET nonce = ?2, payload = ?3 WHERE id = ?1")
        .bind(1, std::string_view(row_id))
        .bind(2, std::span<const std::byte>(nonce))
        .bind(3, std::span<const std::byte>(sealed))
        .run();
    EXPECT_EQ(store->title_repair_progress("a"), TitleRepairProgress{}) << bad;
  }
}

TEST_F(EncryptedStoreTest, WarmListServesUnchangedRowsFromTheDecryptCache) {
  auto store = fixture_.open();
  for (int i = 0; i < 5; ++i) store->save(make_meeting("m" + std::to_string(i)));
  auto cold = fixture_.open();
  const std::uint64_t start = cold->decrypt_count();
  EXPECT_EQ(cold->list().size(), 5u);
  EXPECT_EQ(cold->decrypt_count() - start, 5u);
  EXPECT_EQ(cold->list().size(), 5u);
  EXPECT_EQ(cold->decrypt_count() - start, 5u);
  // A row rewritten behind the store's back (new nonce) is decrypted again.
  store->save(make_meeting("m3", "2026-03-01T10:00:00Z", "Changed title"));
  const auto listed = cold->list();
  EXPECT_EQ(cold->decrypt_count() - start, 6u);
  bool found = false;
  for (const core::Meeting& meeting : listed) found = found || meeting.title == "Changed title";
  EXPECT_TRUE(found);
  // Saves fill the cache, so the saving store lists without decrypting.
  const std::uint64_t before = store->decrypt_count();
  store->list();
  EXPECT_EQ(store->decrypt_count(), before);
}

TEST_F(EncryptedStoreTest, ProbesNeverDecrypt) {
  auto store = fixture_.open();
  store->save(make_meeting("m1"));
  store->save_folder(core::Folder{"f1", "n", "t", std::nullopt, std::nullopt});
  auto fresh = fixture_.open();
  const std::uint64_t start = fresh->decrypt_count();
  EXPECT_EQ(fresh->meeting_ids(), std::vector<std::string>{"m1"});
  EXPECT_EQ(fresh->folder_ids(), std::vector<std::string>{"f1"});
  EXPECT_TRUE(fresh->has_local_data());
  EXPECT_EQ(fresh->decrypt_count(), start);
}

TEST_F(EncryptedStoreTest, VerifyKeyMatchesDataTellsAnotherKeyApart) {
  auto store = fixture_.open();
  EXPECT_TRUE(store->verify_key_matches_data());
  store->save(make_meeting("m1"));
  EXPECT_TRUE(store->verify_key_matches_data());
  security::InMemoryVault other;
  other.set_secret(EncryptedMeetingStore::kDbKeySecretName, base64_encode(security::random_bytes(32)));
  auto foreign = fixture_.open(&other);
  EXPECT_FALSE(foreign->verify_key_matches_data());
  EXPECT_TRUE(foreign->has_local_data());  // nothing was deleted
}

// --- the data key ---

struct BadKeyCase {
  std::string name;
  std::string vault_text;
  std::string message;
};
void PrintTo(const BadKeyCase& c, std::ostream* out) { *out << c.name; }

class BadKeyTest : public EncryptedStoreTest, public ::testing::WithParamInterface<BadKeyCase> {};

TEST_P(BadKeyTest, FailsWithTheExactMessageAndKeepsTheRows) {
  {
    auto store = fixture_.open();
    store->save(make_meeting("m1"));
  }
  fixture_.vault().set_secret(EncryptedMeetingStore::kDbKeySecretName, GetParam().vault_text);
  auto store = fixture_.open();
  try {
    store->get("m1");
    FAIL() << "expected a failure";
  } catch (const core::ValueError& failure) {
    EXPECT_EQ(failure.message(), GetParam().message);
  }
  EXPECT_EQ(vault_text(fixture_.vault()), GetParam().vault_text);
  EXPECT_EQ(count_rows(fixture_.db(), "SELECT COUNT(*) FROM meetings"), 1);
}

INSTANTIATE_TEST_SUITE_P(Entries, BadKeyTest,
                         ::testing::Values(BadKeyCase{"ThirtyOneBytes", base64_encode(std::vector<std::byte>(31)),
                                                      "Vault secret 'elvarin-db-key' must decode to 32 bytes, got 31"},
                                           BadKeyCase{"ThirtyThreeBytes", base64_encode(std::vector<std::byte>(33)),
                                                      "Vault secret 'elvarin-db-key' must decode to 32 bytes, got 33"},
                                           BadKeyCase{"Unpadded",
                                                      "AAAA" + base64_encode(std::vector<std::byte>(32)).substr(4, 39),
                                                      "Vault secret 'elvarin-db-key' is not valid base64"},
                                           BadKeyCase{"OutsideAlphabet", std::string(43, 'A') + "!",
                                                      "Vault secret 'elvarin-db-key' is not valid base64"},
                                           BadKeyCase{"UrlSafeAlphabet", std::string(42, '-') + "A=",
                                                      "Vault secret 'elvarin-db-key' is not valid base64"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(EncryptedStoreTest, MissingKeyWithRowsSecurelyDeletesAndRaisesTheResetFlagOnce) {
  {
    auto store = fixture_.open();
    store->save(make_meeting("m1"));
    store->save_folder(core::Folder{"f1", "n", "t", std::nullopt, std::nullopt});
    store->mark_title_repair_complete("a");
  }
  const std::string old_key = vault_text(fixture_.vault());
  fixture_.vault().delete_secret(EncryptedMeetingStore::kDbKeySecretName);
  auto store = fixture_.open();
  EXPECT_TRUE(store->consume_cache_reset());
  EXPECT_FALSE(store->consume_cache_reset());
  EXPECT_FALSE(store->has_local_data());
  EXPECT_EQ(count_rows(fixture_.db(), "SELECT COUNT(*) FROM sync_metadata"), 0);
  const std::string new_key = vault_text(fixture_.vault());
  EXPECT_FALSE(new_key.empty());
  EXPECT_NE(new_key, old_key);
}

TEST_F(EncryptedStoreTest, MissingKeyWithoutRowsOnlyDropsTheReceipt) {
  { auto store = fixture_.open(); }
  exec_on(fixture_.db(),
          "INSERT INTO cache_migration (id, nonce, payload, retirement_pending) VALUES (?1, x'00', x'00', 0)",
          "legacy-to-v2");
  fixture_.vault().delete_secret(EncryptedMeetingStore::kDbKeySecretName);
  auto store = fixture_.open();
  EXPECT_FALSE(store->consume_cache_reset());
  EXPECT_EQ(count_rows(fixture_.db(), "SELECT COUNT(*) FROM cache_migration"), 0);
  EXPECT_EQ(vault_key(fixture_.vault()).size(), 32u);
}

// A vault that cannot answer is never taken for a vault without the key.
struct VaultFailure {
  const char* name;
  std::function<std::exception_ptr()> make;
};
void PrintTo(const VaultFailure& c, std::ostream* out) { *out << c.name; }

class VaultFailureTest : public EncryptedStoreTest, public ::testing::WithParamInterface<VaultFailure> {};

TEST_P(VaultFailureTest, PropagatesAndNeverWipesOrMakesANewKey) {
  elvarin::test_support::FaultVault vault;
  {
    auto store = fixture_.open(&vault);
    store->save(make_meeting("m1"));
  }
  const std::string key_text = vault_text(vault);
  vault.fail_reads(GetParam().make());
  vault.fail_writes(GetParam().make());
  auto store = fixture_.open(&vault);  // construction ignores the failed key load
  EXPECT_THROW(store->get("m1"), security::KeyVaultError);
  EXPECT_THROW(store->list(), security::KeyVaultError);
  EXPECT_THROW(store->save(make_meeting("m2")), security::KeyVaultError);
  EXPECT_TRUE(store->has_local_data());
  EXPECT_FALSE(store->consume_cache_reset());
  EXPECT_EQ(count_rows(fixture_.db(), "SELECT COUNT(*) FROM meetings"), 1);
  vault.fail_reads(nullptr);
  vault.fail_writes(nullptr);
  EXPECT_EQ(vault_text(vault), key_text);
  EXPECT_EQ(store->get("m1")->id, "m1");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, VaultFailureTest,
    ::testing::Values(VaultFailure{"unavailable",
                                   [] { return std::make_exception_ptr(security::KeyVaultUnavailable(-1)); }},
                      VaultFailure{"unavailable with a code",
                                   [] { return std::make_exception_ptr(security::KeyVaultUnavailable(5)); }},
                      VaultFailure{"interaction required",
                                   [] { return std::make_exception_ptr(security::KeyVaultInteractionRequired()); }},
                      VaultFailure{"vault error", [] {
                                     return std::make_exception_ptr(security::KeyVaultError("The vault failed."));
                                   }}));

}  // namespace
}  // namespace elvarin::storage
