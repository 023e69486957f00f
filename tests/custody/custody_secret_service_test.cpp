// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The custody store on the real custody vault: a gnome-keyring on a private
// session bus (tests/support/with_secret_service.sh). Skips itself when no
// session bus is configured.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "custody/custody_store.h"
#include "custody/custody_vault.h"
#include "custody/promotion_journal.h"
#include "custody_fixtures.h"
#include "custody_store_fixtures.h"
#include "security/keyring_vault.h"
#include "support/temp_dir.h"

namespace elvarin::custody {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNeedsBus =
    "needs a private session bus with gnome-keyring (tests/support/with_secret_service.sh)";
// The purpose passed with every record read in these tests.
constexpr CustodyPurpose kRead = CustodyPurpose::RECOVERY;

// Looks only at whether the variable is set; it does not try to connect.
bool has_session_bus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

// Waits for the reply, so the service has handled the request before the test goes on. An ASSERT
// needs a void function and leaves only this helper, so the caller continues after a failure,
// though the test is already marked as failed.
void lock_default_collection() {
  ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                        "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                        "array:objpath:/org/freedesktop/secrets/aliases/default >/dev/null"),
            0);
}

class SecretServiceStoreFixture : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running, so no vault is opened without a bus.
  void SetUp() override {
    if (!has_session_bus()) GTEST_SKIP() << kNeedsBus;
  }
  // Each call makes a new store with its own vault object, but all of them use the same account,
  // keyring and checkpoint folder. A second store therefore sees what the first one saved, which
  // the locking test depends on.
  std::unique_ptr<CustodyStore> store(CustodyStore::CrashPoint crash_point = {}) {
    CustodyStore::Options options;
    options.active_account = [] { return std::optional<std::string>(kAccount); };
    options.checkpoints_folder = root();
    options.crash_point = std::move(crash_point);
    return std::make_unique<CustodyStore>(create_custody_vault(), std::move(options));
  }
  fs::path root() const { return temp_.path() / "checkpoints"; }
  fs::path folder() const { return root() / kAccount; }
  // Counts the direct entries of the account's folder. If the folder does not exist, the
  // error_code overload gives an empty range and the result is 0 instead of an exception.
  std::size_t file_count() const {
    std::size_t count = 0;
    std::error_code ignored;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator(folder(), ignored)) ++count;
    return count;
  }

  // The folder is new for each test, but the keyring is not, so the tests erase the account's
  // custody before they begin.
  test_support::TempDir temp_;
};

class CustodySecretServiceTest : public SecretServiceStoreFixture {};

// Follows one account through save, staging, promotion and erase, checking the vault and the
// folder rather than only the return values.
TEST_F(CustodySecretServiceTest, KeepsCustodyInItsOwnServiceThroughAPromotionAndAnErase) {
  const auto custody = store();
  custody->erase_custody(kAccount);
  const CustodyRecord live = record_of(with_checkpoint_entries(full_fields(), {1}));
  custody->save(live);
  EXPECT_EQ(custody->read_record(kAccount, kRead), live);
  // The main vault's service never sees a custody entry.
  security::KeyringVault main_vault;
  EXPECT_FALSE(main_vault.get_secret(entry(CustodyStore::account_prefix)).has_value());

  custody->stage_install(staged_of(with_checkpoint_entries(uk_only_fields(), {2})), kSession);
  const PromotionResult result = custody->promote_staged_install(kAccount, kSession);
  ASSERT_TRUE(std::holds_alternative<CustodyRecord>(result));
  EXPECT_EQ(custody->read_record(kAccount, kRead), std::get<CustodyRecord>(result));
  // After a completed promotion there is no staged install left to settle, so reconciling reports
  // ready.
  EXPECT_TRUE(custody->reconcile_staged_installs(kAccount).ready());

  custody->erase_custody(kAccount);
  // A newly created vault object reads the entries directly, so the check does not depend on the
  // store that erased them.
  const std::shared_ptr<security::KeyVault> vault = create_custody_vault();
  for (const std::string_view prefix :
       {CustodyStore::account_prefix, CustodyStore::staging_prefix, CustodyStore::overflow_key_prefix}) {
    EXPECT_FALSE(vault->get_secret(entry(prefix)).has_value()) << prefix;
  }
  EXPECT_EQ(file_count(), 0U);
}

// Locks the default collection for good, so the script runs it last, in its
// own process.
class CustodySecretServiceLockedTest : public SecretServiceStoreFixture {};

TEST_F(CustodySecretServiceLockedTest, AWriteTheVaultRefusesHasWrittenNothing) {
  const auto custody = store();
  custody->erase_custody(kAccount);
  custody->save(record_of(with_checkpoint_entries(full_fields(), {1})));
  custody->stage_install(staged_of(uk_only_fields()), kSession);
  // The baseline includes the files of the saved record and the staged install; every refused
  // write below must leave exactly this number.
  const std::size_t files_before = file_count();

  // The collection locks between the published evidence and the commit: the
  // refused commit takes its evidence back and keeps staging.
  const auto locking = store([](std::string_view step) {
    if (step == "promotion.marker") lock_default_collection();
  });
  EXPECT_EQ(failure_of([&] { locking->promote_staged_install(kAccount, kSession); }), "locked");
  EXPECT_FALSE(fs::exists(folder() / kJournalFileName));
  EXPECT_FALSE(fs::exists(folder() / kMarkerFileName));
  EXPECT_EQ(file_count(), files_before);

  // Locked from the start: refused before anything is written.
  EXPECT_EQ(failure_of([&] { custody->save(record_of(with_checkpoint_entries(full_fields(), {9}))); }), "locked");
  // The staged install survived the refused promotion above, so this attempt has something to
  // promote and fails only on the lock.
  EXPECT_EQ(failure_of([&] { custody->promote_staged_install(kAccount, kSession); }), "locked");
  EXPECT_EQ(failure_of([&] { custody->stage_install(staged_of(full_fields(), kOtherSession), kOtherSession); }),
            "locked");
  EXPECT_EQ(file_count(), files_before);
  EXPECT_EQ(failure_of([&] { custody->read_record(kAccount, kRead); }), "locked");
  // Still answers while the collection is locked, and reports no pending promotion because the
  // refused one withdrew its marker.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(custody->read_pending_promote(kAccount)));
}

}  // namespace
}  // namespace elvarin::custody
