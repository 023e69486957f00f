// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The data key against the rows it must read: never two keys made at once
// by two processes, never a write under a key that does not fit the rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "store_test_support.h"
#include "support/child_process.h"
#include "support/file_vault.h"

namespace elvarin::storage {
namespace {

namespace fs = std::filesystem;

// Holds every process that found no key until `expected` processes have,
// or a while has passed: without a shared critical section all of them get
// past "no key" together.
void meet_others(const fs::path& folder, std::size_t expected) {
  fs::create_directories(folder);
  std::ofstream(folder / std::to_string(::getpid())).put('x');
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < give_up) {
    std::size_t arrived = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++arrived;
    if (arrived >= expected) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(DataKeyRaceTest, TwoProcessesCreatingTheKeyAgreeOnOne) {
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE(trial);
    test_support::TempDir root;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (const std::string id : {"from-first", "from-second"}) {
      children.push_back(test_support::start_child([&, id] {
        ::close(go[1]);
        char byte;
        if (::read(go[0], &byte, 1) != 0) return 2;  // released together when the pipe closes
        test_support::FileVault vault(root.path() / "vault");
        vault.on_absent_read = [&] { meet_others(root.path() / "arrived", 2); };
        EncryptedMeetingStore store(vault, root.path() / "data");
        store.save(make_meeting(id));
        return 0;
      }));
      ASSERT_GT(children.back(), 0);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (pid_t child : children) EXPECT_EQ(test_support::wait_child(child), 0);

    test_support::FileVault vault(root.path() / "vault");
    EncryptedMeetingStore store(vault, root.path() / "data");
    EXPECT_NO_THROW(store.verify_readable());  // every row under the one key in the vault
    EXPECT_EQ(id_of(store.get("from-first")), "from-first");
    EXPECT_EQ(id_of(store.get("from-second")), "from-second");
  }
}

struct Write {
  std::string name;
  std::function<void(EncryptedMeetingStore&)> run;
};

void PrintTo(const Write& value, std::ostream* out) { *out << value.name; }

// A cache of one meeting and one folder, and a vault holding another key.
class ForeignKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = fixture_.open();
    store->save(make_meeting("m1"));
    store->save_folder(core::Folder{"f1", "Projects", "2026-01-01T00:00:00+00:00", 2, std::nullopt});
    foreign_.set_secret(EncryptedMeetingStore::kDbKeySecretName, base64_encode(security::random_bytes(32)));
  }
  StoreFixture fixture_;
  security::InMemoryVault foreign_;
};

class ForeignKeyWriteTest : public ForeignKeyTest, public ::testing::WithParamInterface<Write> {};

// Saved under a key that does not read the rows, the write would be lost
// once the right key is back: it is refused instead.
TEST_P(ForeignKeyWriteTest, IsRefusedAndTheRightKeyStillReadsEverything) {
  {
    auto store = fixture_.open(&foreign_);
    try {
      GetParam().run(*store);
      ADD_FAILURE() << "written under a key that does not match the rows";
    } catch (const DataKeyMismatchError& failure) {
      EXPECT_EQ(failure.message(), EncryptedMeetingStore::kKeyMismatchMessage);
    }
    EXPECT_FALSE(store->verify_key_matches_data());
  }
  auto store = fixture_.open();
  EXPECT_NO_THROW(store->verify_readable());
  EXPECT_EQ(store->meeting_ids(), std::vector<std::string>{"m1"});
  EXPECT_EQ(store->list_folders().size(), 1u);
  EXPECT_EQ(store->get_folder("f1").value_or(core::Folder{}).name, "Projects");
  EXPECT_EQ(count_rows(fixture_.db(), "SELECT COUNT(*) FROM sync_metadata"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, ForeignKeyWriteTest,
    ::testing::Values(
        Write{"Save", [](EncryptedMeetingStore& s) { s.save(make_meeting("m2")); }},
        Write{"SaveFenced", [](EncryptedMeetingStore& s) { s.save_fenced(make_meeting("m2"), {}); }},
        Write{"SaveMany",
              [](EncryptedMeetingStore& s) { s.save_many(meetings_from(std::vector{make_meeting("m2")})); }},
        Write{"OverwriteExisting", [](EncryptedMeetingStore& s) { s.save(make_meeting("m1")); }},
        Write{"CreateFolder", [](EncryptedMeetingStore& s) { s.create_folder("New"); }},
        Write{"SaveFolder",
              [](EncryptedMeetingStore& s) {
                s.save_folder(core::Folder{"f2", "Other", "2026-01-02T00:00:00+00:00", std::nullopt, std::nullopt});
              }},
        Write{
            "SaveFolderIfNewerRecovering",
            [](EncryptedMeetingStore& s) {
              s.save_folder_if_newer(core::Folder{"f1", "Renamed", "2026-01-01T00:00:00+00:00", 3, std::nullopt}, true);
            }},
        Write{"RenameFolder", [](EncryptedMeetingStore& s) { s.rename_folder("f1", "Renamed"); }},
        Write{"Marker", [](EncryptedMeetingStore& s) { s.mark_folder_repair_needed("account"); }},
        Write{"Progress",
              [](EncryptedMeetingStore& s) {
                s.save_title_repair_progress("account", TitleRepairProgress{{"m1"}, {}});
              }}),
    [](const auto& info) { return info.param.name; });

TEST(DataKeyCheckTest, OneDamagedRowDoesNotMakeTheRightKeyLookWrong) {
  StoreFixture fixture;
  auto store = fixture.open();
  store->save(make_meeting("a"));
  store->save(make_meeting("b"));
  sqlite::Connection(fixture.db(), sqlite::OpenMode::kReadWrite)
      .exec("UPDATE meetings SET payload = x'00112233445566778899aabbccddeeff00' WHERE id = 'a'");
  auto reopened = fixture.open();
  EXPECT_TRUE(reopened->verify_key_matches_data());
  reopened->save(make_meeting("a"));  // sync rewrites the damaged row
  EXPECT_NO_THROW(reopened->verify_readable());
}

// A list under a key that opens no row would pass for an empty account.
TEST_F(ForeignKeyTest, ListIsRefusedRatherThanEmpty) {
  fixture_.open()->save(make_meeting("m2"));
  auto store = fixture_.open(&foreign_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    try {
      store->list();
      ADD_FAILURE() << "listed under a key that opens no row";
    } catch (const DataKeyMismatchError& failure) {
      EXPECT_EQ(failure.message(), EncryptedMeetingStore::kKeyMismatchListMessage);
    }
  }
  EXPECT_EQ(fixture_.open()->list().size(), 2u);
}

TEST(DataKeyCheckTest, EveryMeetingRowDamagedListsEmptyWhenTheKeyOpensAFolder) {
  StoreFixture fixture;
  auto store = fixture.open();
  store->save(make_meeting("a"));
  store->save_folder(core::Folder{"f1", "Projects", "2026-01-01T00:00:00+00:00", 2, std::nullopt});
  sqlite::Connection(fixture.db(), sqlite::OpenMode::kReadWrite)
      .exec("UPDATE meetings SET payload = x'00112233445566778899aabbccddeeff00'");
  EXPECT_TRUE(fixture.open()->list().empty());
}

TEST(DataKeyCheckTest, AnyKeyFitsAnEmptyCache) {
  StoreFixture fixture;
  fixture.open();
  security::InMemoryVault other;
  other.set_secret(EncryptedMeetingStore::kDbKeySecretName, base64_encode(security::random_bytes(32)));
  auto store = fixture.open(&other);
  EXPECT_TRUE(store->list().empty());
  store->save(make_meeting("m1"));
  EXPECT_EQ(id_of(store->get("m1")), "m1");
}

}  // namespace
}  // namespace elvarin::storage
