// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "api/session/credential_state.h"
#include "api/session/device_credential.h"
#include "api/session/keyring_token_store.h"
#include "security/in_memory_vault.h"
#include "security/key_vault_error.h"
#include "session_test_support.h"
#include "support/fault_vault.h"

namespace elvarin::api {
namespace {

using elvarin::test_support::FaultVault;

// Exercises the stores that keep a token pair or a device credential as JSON text in a key vault,
// using an in-memory vault and one that fails on request. Malformed entries load as absent, while
// vault failures reach the caller. Token stores on the same vault and entry name share one
// credential state, and its boundary counter goes up when a store is cleared. The helper here
// reads the raw entry and returns a marker when there is none, so a missing entry differs from an
// empty one.
std::string stored_text(security::KeyVault& vault, std::string_view name) {
  const auto secret = vault.get_secret(name);
  return secret ? std::string(secret->text()) : std::string("<absent>");
}

TEST(KeyringTokenStoreTest, SavesTheExactVaultTextAndLoadsItBack) {
  auto vault = std::make_shared<security::InMemoryVault>();
  KeyringTokenStore store(vault);
  const TokenPair pair{"acc\xC3\xA9ss", "r", std::chrono::seconds{3600}};
  store.save(pair);
  // The whole text is compared, including the space after each colon and comma, so a change of
  // JSON writer settings shows up here.
  EXPECT_EQ(stored_text(*vault, "eltoken_pair"),
            R"({"access_token": "acc\u00e9ss", "refresh_token": "r", "expires_in": 3600})");
  EXPECT_EQ(store.load(), pair);
  // A second save replaces the entry, and the load below sees only the new pair.
  store.save(TokenPair{"a2", "r2", std::chrono::seconds{60}});
  EXPECT_EQ(store.load()->access_token, "a2");
}

TEST(KeyringTokenStoreTest, ReadsAnyJsonTextOfAPair) {
  auto vault = std::make_shared<security::InMemoryVault>();
  // Member order and whitespace differ from what save writes, so loading must parse the entry and
  // not match its text.
  vault->set_secret("eltoken_pair", "{\n\"expires_in\":5,\"refresh_token\":\"r\",\"access_token\":\"a\"}");
  KeyringTokenStore store(vault);
  EXPECT_EQ(store.load(), (TokenPair{"a", "r", std::chrono::seconds{5}}));
}

class MalformedTokenEntryTest : public ::testing::TestWithParam<std::string> {};

TEST_P(MalformedTokenEntryTest, LoadsAsSignedOutAndIsLeftUntouched) {
  auto vault = std::make_shared<security::InMemoryVault>();
  vault->set_secret("eltoken_pair", GetParam());
  KeyringTokenStore store(vault);
  // A malformed entry reads the same as no entry and raises nothing.
  EXPECT_EQ(store.load(), std::nullopt);
  // Loading must not delete or rewrite an entry it can't use.
  EXPECT_EQ(stored_text(*vault, "eltoken_pair"), GetParam());
}

// The entries range from text that isn't JSON, through JSON that isn't an object, to objects with
// one bad or missing member. The array holds the right values in the right order and still fails.
// The last entry is a good pair cut off before its closing brace.
INSTANTIATE_TEST_SUITE_P(Entries, MalformedTokenEntryTest,
                         ::testing::Values("", "{}", "not json", "[\"a\", \"r\", 3600]", "\"text\"",
                                           R"({"access_token": "a-secret", "refresh_token": "r", "expires_in": 0})",
                                           R"({"access_token": "a-secret", "refresh_token": "r", "expires_in": true})",
                                           R"({"access_token": "a-secret", "refresh_token": "r", "expires_in": 1.5})",
                                           R"({"access_token": 7, "refresh_token": "r", "expires_in": 10})",
                                           R"({"access_token": "a-secret", "expires_in": 10})",
                                           R"({"access_token": "a-secret", "refresh_token": "r", "expires_in": 10)"));

TEST(KeyringTokenStoreTest, VaultFailuresPropagateWithoutTokensInTheirText) {
  auto vault = std::make_shared<FaultVault>();
  KeyringTokenStore store(vault);
  // The failure is handed over as an exception pointer, so the vault can throw it later with its
  // exact type.
  vault->fail_writes(std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
  try {
    store.save(TokenPair{"a-secret", "r-secret", std::chrono::seconds{10}});
    ADD_FAILURE();
  } catch (const security::KeyVaultUnavailable& error) {
    // Both token texts contain "secret", so one search covers the pair.
    EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos);
  }
  vault->fail_reads(std::make_exception_ptr(security::KeyVaultInteractionRequired()));
  // A vault that can't be read must not look like a signed-out user, so this throws where a
  // malformed entry gives nothing.
  EXPECT_THROW(store.load(), security::KeyVaultInteractionRequired);
}

TEST(KeyringTokenStoreTest, StoresOnOneVaultEntryShareOneCoordinator) {
  auto vault = std::make_shared<security::InMemoryVault>();
  KeyringTokenStore first(vault);
  KeyringTokenStore second(vault);
  KeyringTokenStore other_name(vault, "other_entry");
  KeyringTokenStore other_vault(std::make_shared<security::InMemoryVault>());
  // Sharing depends on both the vault object and the entry name; changing either one gives a
  // separate state.
  EXPECT_EQ(first.credential_state(), second.credential_state());
  EXPECT_NE(first.credential_state(), other_name.credential_state());
  EXPECT_NE(first.credential_state(), other_vault.credential_state());

  first.save(TokenPair{"a", "r", std::chrono::seconds{10}});
  const std::uint64_t before = second.credential_state()->boundary();
  // The temporary store is gone after this statement, yet its clear moves the counter that the
  // second store reads, because the state belongs to the entry and not to one store.
  KeyringTokenStore(vault).clear();  // a store made for the occasion
  EXPECT_EQ(second.credential_state()->boundary(), before + 1);
  EXPECT_EQ(second.load(), std::nullopt);
  // Clearing one entry leaves the counter of another entry in the same vault at 0.
  EXPECT_EQ(other_name.credential_state()->boundary(), 0u);
}

TEST(KeyringTokenStoreTest, ANewVaultObjectGetsAFreshCoordinator) {
  // A weak pointer lets the test watch the old state without keeping it alive.
  std::weak_ptr<CredentialState> old_state;
  {
    auto vault = std::make_shared<security::InMemoryVault>();
    KeyringTokenStore store(vault);
    store.clear();
    old_state = store.credential_state();
    EXPECT_EQ(store.credential_state()->boundary(), 1u);
  }
  // This vault may land at the address the first one freed, so a state found by address alone
  // could come back with its count of 1.
  auto vault = std::make_shared<security::InMemoryVault>();
  KeyringTokenStore store(vault);
  EXPECT_EQ(store.credential_state()->boundary(), 0u);
  // Once the vault and its store are gone, nothing may still own the old state.
  EXPECT_TRUE(old_state.expired());
}

TEST(KeyringTokenStoreTest, ClearClosesSocketsAfterTheDeleteAndRaisesItsFailureLast) {
  auto vault = std::make_shared<FaultVault>();
  KeyringTokenStore store(vault);
  CredentialState& state = *store.credential_state();
  store.save(TokenPair{"a", "r", std::chrono::seconds{10}});
  bool entry_gone_at_close = false;
  bool locks_free_at_close = false;
  // The callback records the situation at the moment of closing: the entry should already be
  // deleted, and neither the state lock nor a writer on the gate may be held. A socket whose close
  // calls back into the state could otherwise deadlock.
  auto socket = std::make_shared<FakeLiveSocket>([&] {
    entry_gone_at_close = !vault->get_secret(VAULT_NAME).has_value();
    locks_free_at_close = !state.state_lock_held_by_current_thread() && state.egress_gate().active_writers() == 0;
  });
  state.register_live_socket(socket);
  store.clear();
  EXPECT_EQ(socket->closes(), 1);
  EXPECT_TRUE(entry_gone_at_close);
  EXPECT_TRUE(locks_free_at_close);

  auto second = std::make_shared<FakeLiveSocket>();
  state.register_live_socket(second);
  // With the delete failing, clear must still advance the counters and close the socket before it
  // throws. If it threw first, a live connection would outlast the sign-out.
  vault->fail_deletes(std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
  const std::uint64_t before = state.boundary();
  EXPECT_THROW(store.clear(), security::KeyVaultUnavailable);
  EXPECT_EQ(state.boundary(), before + 1);
  // The revision is compared with the old boundary plus one, so the two counters hold the same
  // number here, although a save came before.
  EXPECT_EQ(state.revision(), before + 1);
  EXPECT_EQ(second->closes(), 1);
}

TEST(KeyringTokenStoreTest, ClearPersistedLeavesTheCountersAlone) {
  auto vault = std::make_shared<security::InMemoryVault>();
  KeyringTokenStore store(vault);
  store.save(TokenPair{"a", "r", std::chrono::seconds{10}});
  // This removes the entry but isn't a sign-out: the boundary stays at 0, where clear would have
  // made it 1.
  store.clear_persisted();
  EXPECT_EQ(store.load(), std::nullopt);
  EXPECT_EQ(store.credential_state()->boundary(), 0u);
}

TEST(InMemoryTokenStoreTest, HoldsItsPairWithAPrivateCoordinator) {
  InMemoryTokenStore seeded(TokenPair{"a", "r", std::chrono::seconds{10}});
  InMemoryTokenStore empty;
  EXPECT_EQ(seeded.load()->access_token, "a");
  EXPECT_EQ(empty.load(), std::nullopt);
  // With no vault entry to share, two in-memory stores never meet on one state.
  EXPECT_NE(seeded.credential_state(), empty.credential_state());
  seeded.clear();
  EXPECT_EQ(seeded.load(), std::nullopt);
  // Unlike the vault-backed store, clearing this one doesn't move the boundary.
  EXPECT_EQ(seeded.credential_state()->boundary(), 0u);
}

// --- the device-control credential ---

TEST(DeviceCredentialStoreTest, SavesTheExactVaultTextAndLoadsItBack) {
  auto vault = std::make_shared<security::InMemoryVault>();
  DeviceCredentialStore store(vault);
  store.save(DeviceCredential("dev-1", "ctl-secret"));
  EXPECT_EQ(stored_text(*vault, "device_control_credential"),
            R"({"device_id": "dev-1", "control_token": "ctl-secret"})");
  EXPECT_EQ(store.load(), DeviceCredential("dev-1", "ctl-secret"));
  store.clear();
  EXPECT_EQ(store.load(), std::nullopt);
  // The entry is already gone, so a repeated clear must do nothing and raise nothing.
  EXPECT_NO_THROW(store.clear());
}

class MalformedDeviceEntryTest : public ::testing::TestWithParam<std::string> {};

TEST_P(MalformedDeviceEntryTest, LoadsAsAbsent) {
  auto vault = std::make_shared<security::InMemoryVault>();
  vault->set_secret("device_control_credential", GetParam());
  // As with token pairs, an entry that can't be used counts as no credential.
  EXPECT_EQ(DeviceCredentialStore(vault).load(), std::nullopt);
}

// Both members must be non-empty strings: the number 12 and the value true are refused, not
// converted to text.
INSTANTIATE_TEST_SUITE_P(Entries, MalformedDeviceEntryTest,
                         ::testing::Values("", "nope", "[]", "{}", R"({"device_id": "d", "control_token": ""})",
                                           R"({"device_id": "", "control_token": "t"})",
                                           R"({"device_id": 12, "control_token": "t"})",
                                           R"({"device_id": "d", "control_token": true})", R"({"device_id": "d"})"));

TEST(DeviceCredentialStoreTest, VaultFailuresPropagate) {
  auto vault = std::make_shared<FaultVault>();
  vault->fail_reads(std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
  // Only a bad entry is treated as absent; a failing read is passed on.
  EXPECT_THROW(DeviceCredentialStore(vault).load(), security::KeyVaultUnavailable);
}

TEST(DeviceCredentialTest, PrintedFormHidesTheToken) {
  const DeviceCredential credential("dev-1", "ctl-secret");
  // The device id is printed in clear, and only the control token is masked.
  EXPECT_EQ(credential.repr(), "DeviceCredential(device_id='dev-1', control_token='***')");
  std::ostringstream out;
  out << credential;
  EXPECT_EQ(out.str().find("ctl-secret"), std::string::npos);
  // The expected text is a raw string, so its backslashes are literal: the quote in the id becomes
  // \' and the newline becomes \x0a, which keeps the output on one line.
  EXPECT_EQ(DeviceCredential("it's\n", "t").repr(), R"(DeviceCredential(device_id='it\'s\x0a', control_token='***'))");
}

}  // namespace
}  // namespace elvarin::api
