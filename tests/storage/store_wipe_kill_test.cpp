// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The wipe killed at every step, and its resumption at the next open killed
// at every step: the old data key never outlives the wipe's intent, so it is
// never used again for new data.
#include <gtest/gtest.h>

#include "sqlite_fault_vfs.h"
#include "store_test_support.h"
#include "support/child_process.h"
#include "support/file_vault.h"
#include "support/kill_switch.h"

namespace elvarin::storage {
namespace {

namespace fs = std::filesystem;
using test_support::KillSwitch;

// Every rename, removal and folder flush is a point a kill can fall before.
class KillPointFiles final : public DatabaseFileSystem {
 public:
  void rename(const fs::path& from, const fs::path& to) override {
    KillSwitch::tick();
    DatabaseFileSystem::rename(from, to);
  }
  void remove(const fs::path& file) override {
    KillSwitch::tick();
    DatabaseFileSystem::remove(file);
  }
  // A kill loses nothing the kernel holds: the sync itself is skipped.
  void flush_folder(const fs::path&) override { KillSwitch::tick(); }
};

class WipeKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every write, truncation, sync and removal SQLite makes is one too.
    vfs_.fault = [](FileOp op, const std::string&) {
      if (op != FileOp::kRead) KillSwitch::tick();
      return SQLITE_OK;
    };
    vfs_.skip_syncs = true;
    test_support::FileVault vault(root_.path() / "template" / "vault");
    auto store = open(vault, root_.path() / "template" / "data");
    store->save(make_meeting("m1"));
    store->save(make_meeting("m2"));
    store->save_folder(core::Folder{"f1", "Projects", "2026-01-01T00:00:00+00:00", std::nullopt, std::nullopt});
    store->mark_title_repair_complete("account");
    old_key_ = vault_text(vault);
  }
  void TearDown() override { KillSwitch::disarm(); }

  std::unique_ptr<EncryptedMeetingStore> open(security::KeyVault& vault, const fs::path& data) {
    StoreEnvironment environment = fixture_.environment();
    environment.files = &files_;
    return std::make_unique<EncryptedMeetingStore>(vault, data, environment);
  }

  // A copy of the template for one run, with the intent of a wipe that was
  // interrupted when `interrupted`.
  fs::path prepare(const std::string& name, bool interrupted) {
    const fs::path run = root_.path() / name;
    copy_folder(root_.path() / "template", run);
    if (interrupted) {
      sqlite::Connection(run / "data" / EncryptedMeetingStore::kDatabaseFileName, sqlite::OpenMode::kReadWrite)
          .exec(
              "INSERT INTO cache_migration (id, nonce, payload, retirement_pending, wipe_pending) "
              "VALUES ('legacy-to-v2', x'', x'', 0, 1)");
    }
    return run;
  }

  // After a kill, a healthy open either finds the wipe never took hold (old
  // key, every meeting readable) or finds it done: no meeting, and new data
  // only ever under a new key.
  void expect_old_key_gone_with_the_data(const fs::path& run, bool wipe_was_durable) {
    test_support::FileVault vault(run / "vault");
    std::unique_ptr<EncryptedMeetingStore> store;
    ASSERT_NO_THROW(store = open(vault, run / "data"));
    if (!wipe_was_durable && vault_text(vault) == old_key_) {
      EXPECT_EQ(store->meeting_ids(), (std::vector<std::string>{"m1", "m2"}));
      EXPECT_EQ(id_of(store->get("m1")), "m1");
      EXPECT_EQ(store->folder_ids(), std::vector<std::string>{"f1"});
      return;
    }
    EXPECT_NE(vault_text(vault), old_key_);
    // Only what was saved after the wipe may be there, and all of it reads.
    const std::vector<std::string> ids = store->meeting_ids();
    EXPECT_TRUE(ids.empty() || ids == std::vector<std::string>{"new"}) << ids.size();
    EXPECT_TRUE(store->folder_ids().empty());
    EXPECT_FALSE(store->title_repair_complete("account"));
    store->save(make_meeting("after"));
    EXPECT_NE(vault_text(vault), old_key_);
    EXPECT_NO_THROW(store->verify_readable());
  }

  // Runs `step` in a child that it kills at its n-th point (step arms the
  // switch where its counting starts), for n = 1, 2, ... until it runs to
  // the end, checking the folder after each kill.
  void kill_at_every_point(const std::string& name, bool interrupted,
                           const std::function<void(const fs::path& run, long n)>& step) {
    for (long n = 1;; ++n) {
      ASSERT_LT(n, 2000) << "the step never finished";
      SCOPED_TRACE(name + " killed at point " + std::to_string(n));
      const fs::path run = prepare(name + "-" + std::to_string(n), interrupted);
      const int status = test_support::run_in_child([&] {
        step(run, n);
        return 0;
      });
      ASSERT_TRUE(status == KillSwitch::kKilledStatus || status == 0) << status;
      expect_old_key_gone_with_the_data(run, interrupted);
      if (status != KillSwitch::kKilledStatus) break;
    }
  }

  test_support::TempDir root_;
  StoreFixture fixture_;
  FaultVfs vfs_;
  KillPointFiles files_;
  std::string old_key_;
};

TEST_F(WipeKillTest, KilledAtAnyStepOfTheWipe) {
  kill_at_every_point("wipe", false, [&](const fs::path& run, long n) {
    test_support::FileVault vault(run / "vault");
    auto store = open(vault, run / "data");
    KillSwitch::arm(n);
    store->wipe_local_data();
  });
}

TEST_F(WipeKillTest, KilledAtAnyStepOfTheWipesResumption) {
  kill_at_every_point("resume", true, [&](const fs::path& run, long n) {
    KillSwitch::arm(n);
    test_support::FileVault vault(run / "vault");
    auto store = open(vault, run / "data");
    store->list();
    store->save(make_meeting("new"));
  });
}

}  // namespace
}  // namespace elvarin::storage
