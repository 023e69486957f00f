// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Against a real Secret Service on a private session bus: run through
// tests/support/with_secret_service.sh, which starts dbus and an unlocked
// gnome-keyring. Skips itself when no session bus is configured.
#include "security/secret_service_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/error.h"
#include "security/key_vault.h"
#include "security/keyring_vault.h"

namespace elvarin::security {
namespace {

// Runs KeyringVault with its real Secret Service backend against a live keyring daemon, once for
// each of the two service names. The store outlives a test, so the parameterized tests delete the
// entries they write. Further tests replace the daemon, point the process at a bus that does not
// exist and lock the collection, to check that each state gives its own kind of error and is not
// mistaken for a missing entry. Without a bus address in the environment the tests skip
// themselves.
constexpr const char* kNeedsBus =
    "needs a private session bus with gnome-keyring (tests/support/with_secret_service.sh)";

// Looks only at whether the variable is set; a bus that is set but does not answer makes the tests
// fail, not skip.
bool has_session_bus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

class SecretServiceVaultTest : public ::testing::TestWithParam<std::string_view> {
 protected:
  void SetUp() override {
    if (!has_session_bus()) {
      GTEST_SKIP() << kNeedsBus;
    }
  }
};

TEST_P(SecretServiceVaultTest, StoresReadsReplacesAndDeletesUnderTheService) {
  KeyringVault vault{std::string(GetParam())};
  // Stops here with one clear failure if the store cannot be used, before the checks below fail
  // one after another.
  ASSERT_NO_THROW(require_usable_secret_service());
  EXPECT_FALSE(vault.get_secret("integration-entry").has_value());
  vault.set_secret("integration-entry", "first value");
  vault.set_secret("integration-entry", "second value");
  const auto value = vault.get_secret("integration-entry");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->text(), "second value");
  vault.set_secret("empty-entry", "");
  ASSERT_TRUE(vault.get_secret("empty-entry").has_value());
  EXPECT_EQ(vault.get_secret("empty-entry")->text(), "");
  // The next run expects this entry to be absent at its start, so it must not stay in the keyring.
  vault.delete_secret("integration-entry");
  vault.delete_secret("empty-entry");
  EXPECT_FALSE(vault.get_secret("integration-entry").has_value());
  vault.delete_secret("never-stored");
}

TEST_P(SecretServiceVaultTest, ServicesAndNamesNeverSeeEachOthersEntries) {
  KeyringVault vault{std::string(GetParam())};
  // This service name begins with the first one, so a lookup that matched by prefix would mix the
  // two up.
  KeyringVault other{std::string(GetParam()) + ".Other"};
  vault.set_secret("shared-name", "mine");
  EXPECT_FALSE(other.get_secret("shared-name").has_value());
  EXPECT_FALSE(vault.get_secret("shared-name-2").has_value());
  // Deletes the same name under the other service, which must leave the first vault's entry alone.
  other.delete_secret("shared-name");
  EXPECT_EQ(vault.get_secret("shared-name")->text(), "mine");
  vault.delete_secret("shared-name");
}

// Opening a session costs a key exchange: a vault's calls share one.
TEST_P(SecretServiceVaultTest, EveryCallOfAVaultSharesOneSession) {
  // Kept by the test as well as by the vault, so the number of opened sessions can be read from
  // it.
  auto backend = std::make_shared<SecretServiceBackend>();
  KeyringVault vault{std::string(GetParam()), KeyringVault::kDefaultReadTimeout, KeyringVault::kDefaultWriteTimeout,
                     backend};
  for (int round = 0; round < 3; ++round) {
    EXPECT_FALSE(vault.get_secret("shared-session-entry").has_value());
    vault.set_secret("shared-session-entry", "value " + std::to_string(round));
    EXPECT_EQ(vault.get_secret("shared-session-entry")->text(), "value " + std::to_string(round));
    vault.delete_secret("shared-session-entry");
  }
  // Three rounds of four calls and this probe make thirteen uses, all on one session.
  backend->probe();
  EXPECT_EQ(backend->sessions_opened(), 1u);
}

// The unique bus name that owns the Secret Service now, or empty.
std::string secret_service_owner() {
  std::string out;
  // If the pipe cannot be opened or the name has no owner, the result stays empty, because error
  // output is thrown away.
  if (FILE* pipe =
          ::popen("dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                  "org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets 2>/dev/null",
                  "r")) {
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) out += chunk;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(out.begin());
  return out;
}

// The daemon replaced under a kept session: once the new daemon owns the
// name, the very next call answers as it does, never with the old
// session's failure.
TEST_P(SecretServiceVaultTest, ARestartedDaemonIsPickedUpByTheNextCall) {
  auto backend = std::make_shared<SecretServiceBackend>();
  KeyringVault vault{std::string(GetParam()), KeyringVault::kDefaultReadTimeout, KeyringVault::kDefaultWriteTimeout,
                     backend};
  vault.set_secret("restart-entry", "kept across the restart");
  // Makes sure a session is open before the daemon goes away; otherwise the test would not cover a
  // stale one.
  ASSERT_EQ(backend->sessions_opened(), 1u);
  const std::string before = secret_service_owner();
  ASSERT_FALSE(before.empty());
  // The new daemon is unlocked as it starts, since a locked one would answer the read below with
  // an interaction error.
  ASSERT_EQ(std::system("echo -n test | gnome-keyring-daemon --replace --unlock --components=secrets "
                        ">/dev/null 2>&1"),
            0);
  std::string after = secret_service_owner();
  // Waits up to 200 times 25 ms, about 5 s. An empty owner means that the old daemon has left the
  // bus and the new one has not yet taken the name.
  for (int i = 0; i < 200 && (after.empty() || after == before); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    after = secret_service_owner();
  }
  // The loop also ends when its tries run out, so both conditions are checked again before going
  // on.
  ASSERT_NE(after, before);
  ASSERT_FALSE(after.empty());
  const auto value = vault.get_secret("restart-entry");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->text(), "kept across the restart");
  // One session for each daemon: the stale one was replaced once and not opened anew for each
  // call.
  EXPECT_EQ(backend->sessions_opened(), 2u);
  vault.delete_secret("restart-entry");
}

INSTANTIATE_TEST_SUITE_P(BothServices, SecretServiceVaultTest, ::testing::Values(kServiceName, kCustodyServiceName),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so fixed words stand in for the service names.
                           return info.param == kServiceName ? std::string("Main") : std::string("Custody");
                         });

TEST(SecretServiceNoBusTest, MissingBusIsUnavailableNeverAbsent) {
  if (!has_session_bus()) {
    GTEST_SKIP() << kNeedsBus;
  }
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/elvarin-test-bus", 1);
  // Built after the address was changed, so it cannot hold a connection to the working bus.
  KeyringVault vault;
  // An unreachable store must throw; an empty result would tell the caller that no secret was ever
  // saved.
  EXPECT_THROW(vault.get_secret("session"), KeyVaultUnavailable);
  EXPECT_THROW(vault.set_secret("session", "v"), KeyVaultUnavailable);
  EXPECT_THROW(vault.delete_secret("session"), KeyVaultUnavailable);
  try {
    require_usable_secret_service();
    ADD_FAILURE() << "the probe passed without a bus";
  } catch (const core::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "No usable OS credential backend is configured.");
    EXPECT_TRUE(e.cause());
  }
  // The environment belongs to the whole process, so later tests need the real address back.
  setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
}

// Locks the default collection for good (unlocking would need a prompt),
// so the script runs this suite last, in its own process.
TEST(SecretServiceLockedTest, LockedCollectionRequiresInteractionAndNeverPrompts) {
  if (!has_session_bus()) {
    GTEST_SKIP() << kNeedsBus;
  }
  KeyringVault vault;
  // Written while the collection is still unlocked, so the read below meets an entry that exists
  // but is locked.
  vault.set_secret("locked-entry", "value");
  ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                        "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                        "array:objpath:/org/freedesktop/secrets/aliases/default >/dev/null"),
            0);
  EXPECT_THROW(vault.get_secret("locked-entry"), KeyVaultInteractionRequired);
  // A name that was never stored gives the same error: while locked, the vault does not claim that
  // an entry is absent.
  EXPECT_THROW(vault.get_secret("absent-entry"), KeyVaultInteractionRequired);
  EXPECT_THROW(vault.set_secret("locked-entry", "new"), KeyVaultInteractionRequired);
  EXPECT_THROW(vault.delete_secret("locked-entry"), KeyVaultInteractionRequired);
  // A locked store is still a usable one: the access gate deals with it.
  EXPECT_NO_THROW(require_usable_secret_service());
}

}  // namespace
}  // namespace elvarin::security
