// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Runs only on a session bus with a Secret Service; see
// tests/support/with_secret_service.sh for a throw-away keyring.
#include <gtest/gtest.h>

#include <cstdlib>

#include "security/keyring_vault.h"
#include "store_test_support.h"

namespace elvarin::storage {
namespace {

TEST(SecretServiceStoreTest, KeyLivesInTheRealVaultAcrossStoreObjects) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no D-Bus session bus";
  security::KeyringVault vault("Elvarin.StoreIntegrationTest");
  vault.delete_secret(EncryptedMeetingStore::kDbKeySecretName);
  elvarin::test_support::TempDir dir;
  const core::Meeting meeting = make_meeting("m1", "2026-03-01T10:00:00Z", "Real vault meeting");
  {
    EncryptedMeetingStore store(vault, dir.path());
    store.save(meeting);
  }
  ASSERT_TRUE(vault.get_secret(EncryptedMeetingStore::kDbKeySecretName));
  {
    EncryptedMeetingStore store(vault, dir.path());
    EXPECT_EQ(store.get("m1"), meeting);
    store.wipe_local_data();
  }
  EXPECT_FALSE(vault.get_secret(EncryptedMeetingStore::kDbKeySecretName));
}

}  // namespace
}  // namespace elvarin::storage
