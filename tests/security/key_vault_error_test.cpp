// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/key_vault_error.h"

#include <gtest/gtest.h>

namespace elvarin::security {
namespace {

// Pins the vault exceptions' message texts, status numbers and type tokens, and then their place
// in the class hierarchy by throwing them and seeing which handler takes them.
TEST(KeyVaultErrorTest, MessagesAreFixedAndTokensStable) {
  const KeyVaultInteractionRequired interaction;
  EXPECT_STREQ(interaction.what(), "The operating-system credential vault requires user interaction.");
  EXPECT_EQ(interaction.type_token(), "KeyVaultInteractionRequired");

  const KeyVaultUnavailable timeout(-1);
  EXPECT_STREQ(timeout.what(), "The operating-system credential vault is unavailable (status -1).");
  EXPECT_EQ(timeout.status(), -1);
  EXPECT_EQ(timeout.type_token(), "KeyVaultUnavailable");
  EXPECT_STREQ(KeyVaultUnavailable(-25291).what(),
               "The operating-system credential vault is unavailable (status -25291).");

  EXPECT_EQ(KeyVaultError("The vault failed.").type_token(), "KeyVaultError");
}

TEST(KeyVaultErrorTest, BothSubtypesAreVaultAndRunTimeErrors) {
  try {
    throw KeyVaultUnavailable(5);
  } catch (const core::RuntimeError& e) {
    // The handler proves the core::RuntimeError base, and the cast proves that the object is a
    // KeyVaultError as well.
    EXPECT_NE(dynamic_cast<const KeyVaultError*>(&e), nullptr);
  }
  try {
    throw KeyVaultInteractionRequired();
  } catch (const KeyVaultUnavailable&) {
    // This handler stands first, so it would win if the interaction error derived from
    // KeyVaultUnavailable.
    FAIL() << "interaction is not unavailability";
  } catch (const KeyVaultError& e) {
    // Read through the base reference, the token must still name the thrown type.
    EXPECT_EQ(e.type_token(), "KeyVaultInteractionRequired");
  }
}

}  // namespace
}  // namespace elvarin::security
