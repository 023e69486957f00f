// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "core/error.h"
#include "pairing/store/pairing_encoding.h"
#include "pairing_store_fixtures.h"

namespace elvarin::pairing {
namespace {

using namespace testing;

using SessionStoreTest = PairingStoreTest;

TEST_F(SessionStoreTest, SaveThenReadGivesTheRecordWithTheRowsPhaseAndDeadlines) {
  const PairingCatalogueRow row = store().save(full_record());
  EXPECT_EQ(row.phase, RowPhase::VERIFYING);
  ASSERT_TRUE(row.container_reference.has_value());
  EXPECT_EQ(row.created_at, kNow);
  EXPECT_EQ(store().read(kAccount, kSession), full_record());
  EXPECT_EQ(store().read_row(kAccount, kSession), row);

  // The row's phase is authoritative over the container's.
  PairingCatalogueRow moved = row;
  moved.phase = RowPhase::COMPARE;
  store().write_row(moved);
  EXPECT_EQ(store().read(kAccount, kSession).phase(), RowPhase::COMPARE);

  // Files, modes and the vault entries the store promises.
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{kSession + ".bin", kSession + ".json"}));
  struct stat info {};
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file(".bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string container = read_file(file(".bin"));
  EXPECT_EQ(container.substr(0, 4), "ELS1");
  EXPECT_EQ(container.find("ABCD-EFGH2"), std::string::npos);
  const std::optional<std::string> key = vault_text(catalogue_name());
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->size(), 44u);
  const std::optional<std::string> manifest = vault_text(manifest_name());
  ASSERT_TRUE(manifest.has_value());
  EXPECT_TRUE(manifest->starts_with("{\"key\":\"")) << "manifest form";
}

TEST_F(SessionStoreTest, DamagedOrForeignRowsReadAsCorrupt) {
  store().save(make_record());
  const std::string good = read_file(file(".json"));
  const auto with_row_of = [&](const std::string& account, const std::string& session) {
    // A well-MACed row of another session, under this session's name.
    PairingSessionSecrets other(vault_, options());
    PairingSessionRecordFields f = record_fields(session, account);
    other.save(PairingSessionRecord::make(std::move(f)));
    return read_file(file(".json", session, account));
  };
  struct Case {
    std::string name;
    std::function<void()> damage;
  };
  const std::vector<Case> cases = {
      {"flipped byte",
       [&] {
         std::string t = good;
         t[t.size() / 2] ^= 1;
         write_file(file(".json"), t);
       }},
      {"another key", [&] { vault_->set_secret(catalogue_name(), std::string(encode_b64(filled(32, 9).bytes()))); }},
      {"key gone", [&] { vault_->delete_secret(catalogue_name()); }},
      {"row of another session", [&] { write_file(file(".json"), with_row_of(kAccount, kOtherSession)); }},
      {"row of another account", [&] { write_file(file(".json"), with_row_of(kOtherAccount, kSession)); }},
      {"third member", [&] { write_file(file(".json"), "{\"extra\":1," + good.substr(1)); }},
      {"planted link",
       [&] {
         fs::remove(file(".json"));
         fs::create_symlink(temp_.path() / "elsewhere.json", file(".json"));
       }},
      {"planted folder",
       [&] {
         fs::remove(file(".json"));
         fs::create_directory(file(".json"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = *vault_text(catalogue_name());
    c.damage();
    EXPECT_EQ(failure_of([&] { store().read_row(kAccount, kSession); }), "corrupt");
    // The listing reports it as a corrupt row with zero times and writes nothing.
    const std::vector<PairingCatalogueRow> rows = store().catalogue();
    const auto found = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.session_id == kSession; });
    if (c.name != "planted folder" && c.name != "planted link") {
      ASSERT_NE(found, rows.end());
      EXPECT_EQ(found->phase, RowPhase::CORRUPT);
      EXPECT_EQ(found->created_at, 0);
      EXPECT_TRUE(found->secrets_deleted);
    }
    // Restore for the next case.
    fs::remove_all(file(".json"));
    write_file(file(".json"), good);
    vault_->set_secret(catalogue_name(), key);
    ASSERT_EQ(failure_of([&] { store().read_row(kAccount, kSession); }), "none");
  }
}

TEST_F(SessionStoreTest, RootOrAccountThroughALinkIsRefused) {
  store().save(make_record());
  const fs::path real = temp_.path() / "real";
  fs::rename(root().parent_path(), real);
  fs::create_directory_symlink(real, root().parent_path());
  EXPECT_EQ(failure_of([&] { store().catalogue(); }), "corrupt");
  EXPECT_EQ(failure_of([&] { store().read(kAccount, kSession); }), "corrupt");
  EXPECT_EQ(failure_of([&] { store().save(make_record(kOtherSession)); }), "corrupt");
  fs::remove(root().parent_path());
  fs::rename(real, root().parent_path());

  fs::rename(folder(), temp_.path() / "account");
  fs::create_directory_symlink(temp_.path() / "account", folder());
  EXPECT_EQ(failure_of([&] { store().catalogue(); }), "corrupt");
  EXPECT_EQ(failure_of([&] { store().begin_secret_deletion(kAccount, kSession); }), "corrupt");
  EXPECT_FALSE(fs::exists(temp_.path() / "account" / (kSession + ".delete.pending")));
}

// A home folder reached through a link (/home -> /var/home) holds the
// store as any other: only the program's own folders refuse links.
TEST_F(SessionStoreTest, DataFolderBehindALinkIsFollowed) {
  fs::create_directories(temp_.path() / "var-home" / "share");
  fs::create_directory_symlink(temp_.path() / "var-home", temp_.path() / "home");
  PairingSessionSecrets::Options o = options();
  o.pairing_root = temp_.path() / "home" / "share" / "Elvarin.Custody" / "pairing";
  PairingSessionSecrets linked(vault_, o);
  linked.save(make_record());
  EXPECT_EQ(linked.read(kAccount, kSession), make_record());
  EXPECT_EQ(linked.catalogue().size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(temp_.path() / "var-home" / "share" / "Elvarin.Custody" / "pairing" / kAccount /
                                  (kSession + ".json")));

  // The program's own folder behind a link is still refused there.
  const fs::path ours = temp_.path() / "var-home" / "share" / "Elvarin.Custody";
  fs::rename(ours, temp_.path() / "moved");
  fs::create_directory_symlink(temp_.path() / "moved", ours);
  EXPECT_EQ(failure_of([&] { PairingSessionSecrets(vault_, o).catalogue(); }), "corrupt");
}

TEST_F(SessionStoreTest, DamagedContainerLatchesCorruptAndIsNeverWrittenOver) {
  struct Case {
    std::string name;
    std::function<void()> damage;
  };
  const std::vector<Case> cases = {
      {"flipped byte",
       [&] {
         std::string t = read_file(file(".bin"));
         t[40] ^= 1;
         write_file(file(".bin"), t);
       }},
      {"container gone", [&] { fs::remove(file(".bin")); }},
      {"manifest gone", [&] { vault_->delete_secret(manifest_name()); }},
      {"older container",
       [&] {
         // A crash between the container write and the vault write.
         const std::string manifest = *vault_text(manifest_name());
         store().save(make_record(kSession, RowPhase::OPENED));
         vault_->set_secret(manifest_name(), manifest);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    store().save(make_record(kSession, RowPhase::AWAITING_APPROVER));
    c.damage();
    EXPECT_EQ(failure_of([&] { store().read(kAccount, kSession); }), "corrupt");
    const std::optional<PairingCatalogueRow> row = store().read_row(kAccount, kSession);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->phase, RowPhase::CORRUPT);
    EXPECT_TRUE(row->secrets_deleted);
    EXPECT_EQ(failure_of([&] { store().save(make_record()); }), "corrupt");
  }
}

TEST_F(SessionStoreTest, ReadsAnswerTheRowsState) {
  struct Case {
    std::string name;
    std::function<void(PairingCatalogueRow&)> change;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"terminal", [](auto& r) { r.phase = RowPhase::TERMINAL; }, "deleted"},
      {"installed", [](auto& r) { r.phase = RowPhase::INSTALLED; }, "deleted"},
      {"expired", [](auto& r) { r.phase = RowPhase::EXPIRED; }, "expired"},
      {"corrupt", [](auto& r) { r.phase = RowPhase::CORRUPT; }, "corrupt"},
      {"secrets deleted", [](auto& r) { r.secrets_deleted = true; }, "deleted"},
      {"live", [](auto&) {}, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairingCatalogueRow row = store().save(make_record());
    c.change(row);
    store().write_row(row);
    EXPECT_EQ(failure_of([&] { store().read(kAccount, kSession); }), c.failure);
    reset();
  }
}

TEST_F(SessionStoreTest, ReadWithoutARowRemovesTheOrphanAndIsMissing) {
  store().save(make_record());
  fs::remove(file(".json"));
  EXPECT_EQ(failure_of([&] { store().read(kAccount, kSession); }), "missing");
  EXPECT_FALSE(fs::exists(file(".bin")));
  EXPECT_FALSE(vault_text(manifest_name()).has_value());
}

TEST_F(SessionStoreTest, CatalogueRemovesOrphansAndTemporariesOnly) {
  store().save(make_record(kSession));
  store().save(make_record(kOtherSession));
  fs::remove(file(".json", kOtherSession));
  const std::string hex(32, 'a');
  write_file(file(".json." + hex + ".tmp"), "{");
  write_file(file(".ack.bin." + hex + ".tmp"), "x");
  write_file(file(".controller-owned." + hex + ".tmp"), "x");
  write_file(file(".controller-owned"), "single-attempt-v1\n");
  write_file(folder() / ".revocation", "x");
  write_file(folder() / "notes.txt", "x");
  fs::create_symlink(temp_.path() / "target", file(".delete.pending." + hex + ".tmp"));

  EXPECT_EQ(failure_of([&] { store().catalogue(); }), "corrupt");  // the planted link ends it
  fs::remove(file(".delete.pending." + hex + ".tmp"));
  const std::vector<PairingCatalogueRow> rows = store().catalogue();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].session_id, kSession);
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{
                                    ".revocation", kSession + ".bin", kSession + ".controller-owned",
                                    kSession + ".controller-owned." + hex + ".tmp", kSession + ".json", "notes.txt"}));
  EXPECT_FALSE(vault_text(manifest_name(kOtherSession)).has_value());
  EXPECT_TRUE(vault_text(manifest_name(kSession)).has_value());
}

TEST_F(SessionStoreTest, CatalogueListsIntentsAndKeepsTheirContainers) {
  store().save(make_record(kSession));
  fs::remove(file(".json"));
  write_file(file(".delete.pending"), "{}");
  write_file(root() / kOtherAccount, "a stray file is no account");
  const std::vector<PairingCatalogueRow> rows = store().catalogue();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], placeholder_row(kAccount, kSession, RowPhase::TERMINAL));
  EXPECT_TRUE(fs::exists(file(".bin")));
}

TEST_F(SessionStoreTest, DeletionIntentBlocksReadsAndWrites) {
  const PairingCatalogueRow saved = store().save(make_record());
  store().begin_secret_deletion(kAccount, kSession);
  EXPECT_EQ(failure_of([&] { store().save(make_record()); }), "deleted");
  EXPECT_EQ(failure_of([&] { store().read(kAccount, kSession); }), "deleted");
  EXPECT_EQ(failure_of([&] { store().write_row(saved); }), "deleted");
  PairingCatalogueRow overlaid = saved;
  overlaid.secrets_deleted = true;
  EXPECT_EQ(store().read_row(kAccount, kSession), overlaid);
  // Not written: the stored row still says the secrets are there.
  EXPECT_EQ(store().row(kAccount, kSession), saved);
  write_file(file(".json"), "damaged");
  EXPECT_EQ(store().read_row(kAccount, kSession), placeholder_row(kAccount, kSession, RowPhase::TERMINAL));
}

TEST_F(SessionStoreTest, PassedDeadlineLatchesExpiredUnlessTheAckIsInFlight) {
  struct Case {
    std::string name;
    double wall;
    double monotonic;
    std::int64_t attempts;
    RowPhase expected;
  };
  const std::vector<Case> cases = {
      {"before both", kNow + 599, kMonotonicNow + 599, 0, RowPhase::CREATED},
      {"wall reached", kNow + 600, kMonotonicNow, 0, RowPhase::EXPIRED},
      {"monotonic reached", kNow, kMonotonicNow + 600, 0, RowPhase::EXPIRED},
      {"ack attempted", kNow + 600, kMonotonicNow + 600, 1, RowPhase::CREATED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    PairingCatalogueRow row = store().save(make_record());
    row.ack_attempt_count = c.attempts;
    store().write_row(row);
    wall_ = c.wall;
    monotonic_ = c.monotonic;
    EXPECT_EQ(store().read_row(kAccount, kSession)->phase, c.expected);
    EXPECT_EQ(store().row(kAccount, kSession)->phase, c.expected);  // latched on disk
  }
}

TEST_F(SessionStoreTest, SuspendedVaultPassesThroughAndChangesNothing) {
  const PairingCatalogueRow saved = store().save(make_record());
  vault_->fail_reads(std::make_exception_ptr(security::KeyVaultInteractionRequired()));
  EXPECT_EQ(failure_of([&] { store().read(kAccount, kSession); }), "interaction_required");
  vault_->fail_reads(std::make_exception_ptr(security::KeyVaultUnavailable(7)));
  EXPECT_EQ(failure_of([&] { store().read(kAccount, kSession); }), "unavailable:-1");
  EXPECT_EQ(failure_of([&] { store().mark_corrupt(kAccount, kSession); }), "unavailable:7");
  vault_->fail_reads(nullptr);
  EXPECT_EQ(store().read_row(kAccount, kSession), saved);
}

TEST_F(SessionStoreTest, OversizedValuesAreRefusedBeforeAnythingIsWritten) {
  PairingSessionRecordFields f = record_fields();
  f.approver_params = filled(16384, 1);
  f.transcript = filled(32768, 2);
  f.confirmed = filled(32768, 3);
  f.checkpoint_a = filled(4162, 4);
  PairingRetainedTransfer t;
  t.payload = plain(16384, 5);
  t.h = plain(32, 1);
  t.kid = "k";
  t.auth = plain(64, 1);
  f.retained_transfer = t;
  f.kid = std::string(256, 'k');
  f.display_code = std::string(256, 'c');
  // Within each field's bound, but the container passes 131,072 bytes.
  EXPECT_EQ(failure_of([&] { store().save(PairingSessionRecord::make(std::move(f))); }), "corrupt");
  EXPECT_FALSE(fs::exists(file(".bin")));
  EXPECT_FALSE(vault_text(manifest_name()).has_value());
}

TEST_F(SessionStoreTest, FullDiskLeavesTheRowAsItWas) {
  const PairingCatalogueRow saved = store().save(make_record());
  PairingSessionSecrets::Options o = options();
  o.create_file = [](const core::FolderFd& folder, std::string_view name, std::string_view bytes) {
    folder.create_file(name, bytes.substr(0, bytes.size() / 2));
    core::raise_os_error("The file could not be written.", ENOSPC);
  };
  PairingSessionSecrets full(vault_, std::move(o));
  EXPECT_EQ(failure_of([&] { full.save(make_record(kSession, RowPhase::OPENED)); }), "storage_failure");
  EXPECT_EQ(failure_of([&] { full.begin_secret_deletion(kAccount, kSession); }), "storage_failure");
  EXPECT_EQ(store().read_row(kAccount, kSession), saved);
  EXPECT_EQ(store().read(kAccount, kSession), make_record());
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{kSession + ".bin", kSession + ".json"}));
}

TEST_F(SessionStoreTest, ConstructionNeedsBothClocksAndTouchesNothing) {
  PairingSessionSecrets::Options o = options();
  o.monotonic_clock = nullptr;
  EXPECT_THROW(PairingSessionSecrets(vault_, std::move(o)), core::ValueError);
  PairingSessionSecrets quiet(vault_, options());
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_TRUE(quiet.catalogue().empty());
  EXPECT_EQ(quiet.retention_end(placeholder_row(kAccount, kSession, RowPhase::TERMINAL)), 86400);
}

}  // namespace
}  // namespace elvarin::pairing
