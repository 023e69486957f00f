// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "sqlite_fault_vfs.h"
#include "store_test_support.h"

namespace elvarin::storage {
namespace {

namespace fs = std::filesystem;

// Permission bits only: a regular file's 0100600 gives 0600. A file that cannot be examined gives
// 0, which fails a comparison with 0600 instead of passing unnoticed. lstat reports on a symbolic
// link itself, not its target.
mode_t mode_of(const fs::path& file) {
  struct stat info {};
  return ::lstat(file.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// The data folder may come from the configuration and already be readable
// by others: the store's files must still be the owner's alone.
class StoreFileModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Under 022 a file created with 0666 comes out as 0644, so a private mode cannot be owed to a
    // strict umask of whoever runs the tests.
    saved_umask_ = ::umask(022);
    fs::permissions(fixture_.path(""), static_cast<fs::perms>(0755));
  }
  // The umask belongs to the whole process, so later tests would inherit it.
  void TearDown() override { ::umask(saved_umask_); }

  // Walks the folder instead of a list of names, so a file the test did not foresee is checked
  // too.
  void expect_every_store_file_private() {
    for (const auto& entry : fs::directory_iterator(fixture_.path(""))) {
      EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path().filename();
    }
  }

  StoreFixture fixture_;
  mode_t saved_umask_ = 0;
};

TEST_F(StoreFileModeTest, DatabaseAndEveryJournalSqliteCreatesAreOwnerOnly) {
  // Declared before the block that opens the store, so the store's connections close before this
  // VFS is unregistered.
  FaultVfs vfs;
  std::map<std::string, mode_t> created;  // mode when SQLite opened it
  // emplace keeps the first mode seen for a name, so a later chmod cannot hide that a file was
  // first opened readable.
  vfs.opened = [&](const std::string& file) { created.emplace(file, mode_of(file)); };
  {
    auto store = fixture_.open();
    store->save(make_meeting("m1"));
    store->save_many(meetings_from(std::vector<core::Meeting>{make_meeting("m2")}));
    store->create_folder("Projects");
    store->mark_title_repair_complete("account");
    store->wipe_local_data();
    store->save(make_meeting("m3"));  // a database created again after the wipe
  }
  // Without these two, an empty map would let the loop below pass with nothing checked.
  ASSERT_TRUE(created.contains(fixture_.db().string()));
  ASSERT_TRUE(created.contains(fixture_.db().string() + "-journal"));
  for (const auto& [file, mode] : created) EXPECT_EQ(mode, 0600u) << file;
  expect_every_store_file_private();
}

TEST_F(StoreFileModeTest, FilesAnEarlierVersionLeftReadableAreMadePrivate) {
  // The temporary store is destroyed at the end of this statement, so the modes below are changed
  // with no store open.
  fixture_.open()->save(make_meeting("m1"));
  const fs::path older_copy = fixture_.path("elvarin-v2.db.corrupt-20250101T000000Z");
  write_file_bytes(older_copy, "quarantined by an earlier version");
  fs::permissions(fixture_.db(), static_cast<fs::perms>(0644));
  fs::permissions(older_copy, static_cast<fs::perms>(0644));

  auto store = fixture_.open();
  EXPECT_EQ(id_of(store->get("m1")), "m1");
  expect_every_store_file_private();
}

TEST_F(StoreFileModeTest, QuarantinedCopiesStayOwnerOnly) {
  fixture_.open()->save(make_meeting("m1"));
  // Overwrites the SQLite header too, so the next open finds no database and sets the file aside.
  write_file_bytes(fixture_.db(), std::string(4096, '\x5a'));
  write_file_bytes(fixture_.path("elvarin-v2.db-shm"), std::string(512, '\x01'));
  fs::permissions(fixture_.db(), static_cast<fs::perms>(0644));
  fs::permissions(fixture_.path("elvarin-v2.db-shm"), static_cast<fs::perms>(0644));

  auto store = fixture_.open();
  ASSERT_TRUE(store->quarantined_database_path());
  EXPECT_EQ(mode_of(*store->quarantined_database_path()), 0600u);
  EXPECT_EQ(mode_of(fixture_.path("elvarin-v2.db-shm.corrupt-20260405T070809Z")), 0600u);
  expect_every_store_file_private();
}

}  // namespace
}  // namespace elvarin::storage
