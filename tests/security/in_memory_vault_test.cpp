// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/in_memory_vault.h"

#include <gtest/gtest.h>

namespace elvarin::security {
namespace {

// Checks the plain in-memory KeyVault: a missing name is no error, access failures are not
// tracked, draining has nothing to wait for, and reads hand out copies.
TEST(InMemoryVaultTest, MissingNameReadsNoneAndDeletesAsNoOp) {
  InMemoryVault vault;
  EXPECT_FALSE(vault.get_secret("session").has_value());
  vault.delete_secret("session");
  EXPECT_FALSE(vault.tracks_access_failures());
  EXPECT_EQ(vault.consume_access_failure(), nullptr);
  EXPECT_TRUE(vault.drain(std::chrono::seconds(0)));
}

TEST(InMemoryVaultTest, SetReplacesAndEachReadIsAnIndependentCopy) {
  InMemoryVault vault;
  vault.set_secret("session", "one");
  vault.set_secret("session", "two");
  auto first = vault.get_secret("session");
  ASSERT_TRUE(first.has_value());
  // Wiping the returned copy must not reach the stored value; with a shared buffer the next read
  // would no longer give "two".
  first->wipe();
  EXPECT_EQ(vault.get_secret("session")->text(), "two");
  vault.set_secret("empty", "");
  EXPECT_EQ(vault.get_secret("empty")->text(), "");
  vault.delete_secret("session");
  EXPECT_FALSE(vault.get_secret("session").has_value());
  // Deleting "session" leaves other names alone, and an empty value still counts as present.
  EXPECT_TRUE(vault.get_secret("empty").has_value());
}

}  // namespace
}  // namespace elvarin::security
