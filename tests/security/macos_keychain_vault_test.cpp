// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/macos_keychain_vault.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/error.h"
#include "support/fake_keychain_client.h"

namespace elvarin::security {
namespace {

using namespace std::chrono_literals;
using test_support::FakeKeychainClient;
using Op = FakeKeychainClient::Op;
namespace ks = keychain_status;
// Drives MacOSKeychainVault through a fake Keychain client that holds two separate stores, data
// protection and legacy, and can be told which status to answer for a given operation, store and
// name. Construction either takes its mode from the caller or probes the client for it, and reads,
// writes and deletes then act on the stores that mode allows. Tests check the outcome on three
// sides: what the caller gets, what the fake stores contain, and which names the vault lists as
// failed. The first access failure is also held in a process-wide latch, which the fixture empties
// before each test.
constexpr auto kDp = KeychainStore::kDataProtection;
constexpr auto kLegacy = KeychainStore::kLegacy;

// Gives the status of the expected failure; if nothing is thrown it records a test failure and
// returns 0. An interaction error is not caught here and reaches the test.
int unavailable_status(const std::function<void()>& call) {
  try {
    call();
  } catch (const KeyVaultUnavailable& e) {
    return e.status();
  }
  ADD_FAILURE() << "expected KeyVaultUnavailable";
  return 0;
}

class MacOSKeychainVaultTest : public ::testing::Test {
 protected:
  // Builds a vault on the shared fake. Without a mode the constructor has to probe; with one, the
  // text is handed over as given, even if it is not a valid mode. The 200 ms limits keep the
  // timeout test short.
  std::unique_ptr<MacOSKeychainVault> make(std::optional<std::string> mode = std::nullopt) {
    MacOSKeychainVault::Options options;
    options.client = client_;
    options.mode = std::move(mode);
    options.read_timeout = 200ms;
    options.write_timeout = 200ms;
    return std::make_unique<MacOSKeychainVault>(std::move(options));
  }
  // The latch is process-wide: each test starts with none held.
  void SetUp() override { (void)MacOSKeychainVault::consume_latched_failure(); }
  // Each buffer the fake handed out must have been given back, also on the paths where a read
  // fails.
  void TearDown() override { EXPECT_EQ(client_->outstanding_buffers(), 0); }

  std::shared_ptr<FakeKeychainClient> client_ = std::make_shared<FakeKeychainClient>();
};

// One probe answer and its expected result. The interaction flag matters only when mode is empty,
// where it tells which of the two exceptions construction must throw.
struct ProbeCase {
  const char* label;
  std::int32_t status;
  std::optional<KeychainMode> mode;  // none: construction fails
  bool interaction;
};
void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.label; }

class KeychainProbeTest : public MacOSKeychainVaultTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(KeychainProbeTest, ProbeStatusChoosesTheModeOrFailsConstruction) {
  client_->probe_status = GetParam().status;
  if (GetParam().mode) {
    const auto vault = make();
    EXPECT_EQ(vault->mode(), *GetParam().mode);
    // The status is kept in both modes, so after a fallback to legacy the missing-entitlement code
    // can still be read.
    EXPECT_EQ(vault->data_protection_probe_status(), GetParam().status);
    return;
  }
  if (GetParam().interaction) {
    EXPECT_THROW(make(), KeyVaultInteractionRequired);
  } else {
    // A code with no special meaning to the vault, here -67674, must come through unchanged.
    EXPECT_EQ(unavailable_status([&] { make(); }), GetParam().status);
  }
}

// Success and a missing entitlement each give a vault. The two interaction codes and the unknown
// failure must stop construction and not fall back to legacy.
INSTANTIATE_TEST_SUITE_P(
    Codes, KeychainProbeTest,
    ::testing::Values(ProbeCase{"Usable", 0, KeychainMode::kDataProtection, false},
                      ProbeCase{"MissingEntitlement", ks::kMissingEntitlement, KeychainMode::kLegacy, false},
                      ProbeCase{"InteractionNotAllowed", ks::kInteractionNotAllowed, std::nullopt, true},
                      ProbeCase{"UserCanceled", ks::kUserCanceled, std::nullopt, true},
                      ProbeCase{"OtherFailure", -67674, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(MacOSKeychainVaultTest, ModeGivenByTheCallerSkipsTheProbe) {
  // A probe would now fail construction, so the two vaults built below show that none was made.
  client_->probe_status = ks::kInteractionNotAllowed;
  EXPECT_EQ(make("legacy")->mode(), KeychainMode::kLegacy);
  // No probe was made, so there is no status at all, as opposed to a status of 0.
  EXPECT_FALSE(make("data-protection")->data_protection_probe_status().has_value());
  try {
    make("cloud");
    FAIL();
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "Unsupported macOS Keychain mode.");
  }
}

TEST_F(MacOSKeychainVaultTest, ArgumentsAreCheckedWithExactMessages) {
  const auto expect_value_error = [](const std::function<void()>& call, const char* message) {
    try {
      call();
      ADD_FAILURE() << message;
    } catch (const core::ValueError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  };
  // Starts from options that carry the fake client and applies a single change, so the message can
  // only be about that argument.
  const auto with = [&](auto change) {
    MacOSKeychainVault::Options options;
    options.client = client_;
    change(options);
    MacOSKeychainVault vault(std::move(options));
  };
  expect_value_error([&] { with([](auto& o) { o.service = ""; }); }, "The Keychain service must be nonempty.");
  // The explicit length 3 keeps the embedded zero byte; without it the string would end after "a".
  // Such a name gets the same message as an empty one.
  expect_value_error([&] { with([](auto& o) { o.service = std::string("a\0b", 3); }); },
                     "The Keychain service must be nonempty.");
  expect_value_error([&] { with([](auto& o) { o.read_timeout = 0s; }); },
                     "The Keychain read timeout must be positive.");
  expect_value_error([&] { with([](auto& o) { o.write_timeout = -1s; }); },
                     "The Keychain write timeout must be positive.");
  const auto vault = make();
  expect_value_error([&] { vault->get_secret(""); }, "Keychain secret names must be nonempty.");
  expect_value_error([&] { vault->delete_secret(std::string("a\0", 2)); }, "Keychain secret names must be nonempty.");
  try {
    // These two bytes are not valid UTF-8, which counts as a wrong type (TypeError), not as a
    // wrong value.
    vault->set_secret("name", "\xff\xfe");
    FAIL();
  } catch (const core::TypeError& e) {
    EXPECT_STREQ(e.what(), "Credential-vault values must be strings.");
  }
}

TEST_F(MacOSKeychainVaultTest, FirstAccessFailureIsLatchedOnceForTheAccessGate) {
  (void)MacOSKeychainVault::consume_latched_failure();
  client_->probe_status = ks::kInteractionNotAllowed;
  EXPECT_THROW(make(), KeyVaultInteractionRequired);
  // The latch outlives the failed construction.
  const auto held = MacOSKeychainVault::consume_latched_failure();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->type_token(), "KeyVaultInteractionRequired");
  // Taking the failure also clears the latch, so a second take finds nothing.
  EXPECT_EQ(MacOSKeychainVault::consume_latched_failure(), nullptr);

  // Later failures while one is held are raised but not latched.
  const auto vault = make("data-protection");
  client_->answer(Op::kCopy, kDp, "session", ks::kAuthFailed);
  EXPECT_THROW(vault->get_secret("session"), KeyVaultInteractionRequired);
  // The second failure is of another kind, so the token read below tells which of the two was
  // kept.
  client_->answer(Op::kCopy, kDp, "cache", -67674);
  EXPECT_EQ(unavailable_status([&] { vault->get_secret("cache"); }), -67674);
  const auto first = vault->consume_access_failure();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->type_token(), "KeyVaultInteractionRequired");
  EXPECT_EQ(vault->consume_access_failure(), nullptr);
}

TEST_F(MacOSKeychainVaultTest, ProbeThatDoesNotAnswerInTimeFailsWithNotAvailable) {
  client_->hold_probe();
  // The probe is still held when the constructor gives up after its 200 ms limit.
  EXPECT_EQ(unavailable_status([&] { make(); }), ks::kNotAvailable);
  // Lets the held probe call finish before the test ends.
  client_->release_probe();
}

TEST_F(MacOSKeychainVaultTest, NativeClientCreationFailuresAreUnavailable) {
  // Sets no ready-made client, so the vault has to use the loader. The fixed legacy mode keeps the
  // probe out, which leaves loading, initializing and setting the access group as the steps that
  // can fail.
  const auto build = [&](MacOSKeychainVault::ClientLoader loader) {
    MacOSKeychainVault::Options options;
    options.load_client = std::move(loader);
    options.access_group = "TEAMID.com.elvarin.desktop";
    options.mode = "legacy";
    MacOSKeychainVault vault(std::move(options));
  };
  // A null loader and a loader that throws end in the same status.
  EXPECT_EQ(unavailable_status([&] { build(nullptr); }), ks::kNotAvailable);
  EXPECT_EQ(unavailable_status([&] {
              build([]() -> std::shared_ptr<KeychainNativeClient> {
                throw core::RuntimeError("The Keychain adapter is unavailable.");
              });
            }),
            ks::kNotAvailable);
  client_->initialize_status = -4;
  EXPECT_EQ(unavailable_status([&] { build([&] { return client_; }); }), -4);
  // Initialization has to succeed again, or the access-group step would not be reached.
  client_->initialize_status = 0;
  client_->access_group_status = -34;
  EXPECT_EQ(unavailable_status([&] { build([&] { return client_; }); }), -34);
  EXPECT_EQ(client_->last_access_group(), "TEAMID.com.elvarin.desktop");
  // Goes through the real adapter loader with a path that does not exist; its failure must be
  // turned into the same status as the loader failures above.
  EXPECT_EQ(
      unavailable_status([&] { build([] { return load_keychain_adapter("/nonexistent/libElvarinKeychain.dylib"); }); }),
      ks::kNotAvailable);
}

TEST_F(MacOSKeychainVaultTest, LegacyItemIsMigratedOnceIntoDataProtection) {
  client_->put(kLegacy, "session", "old token");
  const auto vault = make();
  // The data-protection store is empty, so the read falls back to the legacy item, copies it
  // across and then removes the old one.
  EXPECT_EQ(vault->get_secret("session")->text(), "old token");
  EXPECT_EQ(client_->item(kDp, "session"), "old token");
  EXPECT_FALSE(client_->item(kLegacy, "session").has_value());
  // Taken after the migration: exactly one more copy call means that the second read no longer
  // looks in the legacy store.
  const int copies = client_->calls(Op::kCopy);
  EXPECT_EQ(vault->get_secret("session")->text(), "old token");
  EXPECT_EQ(client_->calls(Op::kCopy), copies + 1);  // found directly
}

TEST_F(MacOSKeychainVaultTest, LegacyItemNeedingAPromptReadsAsNoneAndStays) {
  client_->put(kLegacy, "session", "old token");
  // Only the legacy store asks for a prompt. In data-protection mode that counts as "no value", so
  // nothing is thrown, latched or listed for retry.
  client_->answer(Op::kCopy, kLegacy, "session", ks::kInteractionNotAllowed);
  const auto vault = make();
  EXPECT_FALSE(vault->get_secret("session").has_value());
  EXPECT_EQ(client_->item(kLegacy, "session"), "old token");
  EXPECT_TRUE(vault->failed_reads().empty());
  EXPECT_EQ(vault->consume_access_failure(), nullptr);
}

TEST_F(MacOSKeychainVaultTest, FailedMigrationWriteKeepsTheLegacyItem) {
  client_->put(kLegacy, "session", "old token");
  client_->answer(Op::kSet, kDp, "session", -61);
  const auto vault = make();
  EXPECT_EQ(unavailable_status([&] { vault->get_secret("session"); }), -61);
  // The legacy item may go only after the new copy is written; removing it first would have lost
  // the token here.
  EXPECT_EQ(client_->item(kLegacy, "session"), "old token");
  // The read as a whole failed, so its name is listed for retry although the legacy value itself
  // could be read.
  EXPECT_EQ(vault->failed_reads(), std::set<std::string>{"session"});
}

TEST_F(MacOSKeychainVaultTest, InvalidUtf8IsADecodeFailureAndRetriedLater) {
  client_->put(kLegacy, "key", "\xff\xfe");
  const auto vault = make("legacy");
  // Undecodable bytes are reported as a failure, because reading them as "none" would hide that an
  // item exists.
  EXPECT_EQ(unavailable_status([&] { vault->get_secret("key"); }), ks::kDecode);
  EXPECT_EQ(vault->failed_reads(), std::set<std::string>{"key"});
  client_->put(kLegacy, "key", "fixed");
  // Reads the listed names again; a read that now succeeds takes its name off the list.
  vault->retry_failed_reads();
  EXPECT_TRUE(vault->failed_reads().empty());
}

TEST_F(MacOSKeychainVaultTest, SuccessWithLengthButNoValueIsAParameterFailure) {
  client_->put(kLegacy, "key", "abc");
  client_->drop_copy_pointer = true;
  const auto vault = make("legacy");
  // The fake reports success and a length for "abc" but hands over no data. That must not pass for
  // an empty value.
  EXPECT_EQ(unavailable_status([&] { vault->get_secret("key"); }), ks::kParam);
  EXPECT_EQ(vault->failed_reads(), std::set<std::string>{"key"});
}

TEST_F(MacOSKeychainVaultTest, EmptyValueIsWrittenAndReadBack) {
  const auto vault = make();
  vault->set_secret("marker", "");
  // An empty value is stored as an item of its own and is not treated as a delete.
  EXPECT_EQ(client_->item(kDp, "marker"), "");
  EXPECT_EQ(vault->get_secret("marker")->text(), "");
}

TEST_F(MacOSKeychainVaultTest, FailedWriteMarksTheNameAndRetryOnlyReads) {
  const auto vault = make();
  client_->answer(Op::kSet, kDp, "session", ks::kInteractionRequired);
  EXPECT_THROW(vault->set_secret("session", "v"), KeyVaultInteractionRequired);
  EXPECT_EQ(vault->failed_reads(), std::set<std::string>{"session"});
  const int writes = client_->calls(Op::kSet);
  // The retry reads the name and does not repeat the failed write. Finding no item is a clear
  // answer, so it is enough to clear the name.
  vault->retry_failed_reads();  // not found now: cleared
  EXPECT_EQ(client_->calls(Op::kSet), writes);
  EXPECT_EQ(client_->calls(Op::kDelete), 0);
  EXPECT_TRUE(vault->failed_reads().empty());
}

TEST_F(MacOSKeychainVaultTest, RetryTriesEveryNameBeforeRaisingTheFirstFailure) {
  const auto vault = make();
  for (const char* name : {"a", "b", "c"}) {
    client_->answer(Op::kCopy, kDp, name, -67674);
    EXPECT_THROW(vault->get_secret(name), KeyVaultUnavailable);
  }
  // From here "a" still fails, "b" is simply absent and "c" has a value. The last two both count
  // as answered, which leaves only "a" on the list.
  client_->clear_answer(Op::kCopy, kDp, "b");
  client_->clear_answer(Op::kCopy, kDp, "c");
  client_->put(kDp, "c", "value");
  const int copies = client_->calls(Op::kCopy);
  EXPECT_EQ(unavailable_status([&] { vault->retry_failed_reads(); }), -67674);
  // Three more copy calls show that the failure of "a" did not end the round early; it is raised
  // only after the others were tried.
  EXPECT_EQ(client_->calls(Op::kCopy), copies + 3);
  EXPECT_EQ(vault->failed_reads(), std::set<std::string>{"a"});
}

TEST_F(MacOSKeychainVaultTest, DeleteRemovesBothCopiesAndMissingIsFine) {
  client_->put(kLegacy, "session", "old");
  client_->put(kDp, "session", "new");
  const auto vault = make();
  // Both copies have to go: a legacy item left behind would be found by the next read and migrated
  // back.
  vault->delete_secret("session");
  EXPECT_FALSE(client_->item(kLegacy, "session").has_value());
  EXPECT_FALSE(client_->item(kDp, "session").has_value());
  vault->delete_secret("nowhere");
  // Only the legacy half refuses. The delete as a whole still fails and lists the name, since a
  // copy may remain.
  client_->answer(Op::kDelete, kLegacy, "locked", ks::kAuthFailed);
  EXPECT_THROW(vault->delete_secret("locked"), KeyVaultInteractionRequired);
  EXPECT_EQ(vault->failed_reads(), std::set<std::string>{"locked"});
}

TEST_F(MacOSKeychainVaultTest, LegacyModeNeverTouchesDataProtection) {
  client_->put(kDp, "session", "dp");
  const auto vault = make("legacy");
  // The item exists only in the data-protection store, which this mode does not consult.
  EXPECT_FALSE(vault->get_secret("session").has_value());
  vault->set_secret("session", "legacy");
  EXPECT_EQ(client_->item(kLegacy, "session"), "legacy");
  // The write went to the legacy store, and the data-protection item of the same name kept its old
  // value.
  EXPECT_EQ(client_->item(kDp, "session"), "dp");
}

}  // namespace
}  // namespace elvarin::security
