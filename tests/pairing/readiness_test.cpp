// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/readiness.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "custody/custody_error.h"
#include "custody/custody_fixtures.h"
#include "custody/custody_store.h"
#include "security/in_memory_vault.h"
#include "support/temp_dir.h"

namespace elvarin::pairing {
namespace {

using custody::CustodyRecord;
using custody::CustodyRecordFields;
using custody::CustodyState;
using Eligibility = PairingEligibility;

// Custody, lock and key lookup as a case scripts them, counting what was asked.
struct Device {
  // A device left as declared answers ELIGIBLE, so a case changes only what it is about. These are
  // functions rather than values so that a case can also return nothing or throw.
  std::function<std::optional<CustodyRecord>()> record = [] { return CustodyRecord::make(custody::identity_fields()); };
  bool unlocked = true;
  std::function<core::json::Value()> bundle = [] { return core::json::Value{{"uak_public_key", "AAAA"}}; };
  bool registered = true;

  int custody_reads = 0;
  int lock_probes = 0;
  int lookups = 0;
  // Ids as the custody port received them, which shows whether the account was normalised before
  // the read.
  std::vector<std::string> accounts_read;

  // The three lambdas capture this device, which works because the inputs live only for this call.
  // Counters add up over repeated calls on the same device.
  Eligibility evaluate(const std::optional<std::string>& account) {
    EligibilityInputs inputs;
    inputs.custody = [this](const std::string& id, custody::CustodyPurpose purpose) {
      ++custody_reads;
      accounts_read.push_back(id);
      // A wrong purpose marks the test as failed but does not stop the read, so the case still
      // reports its answer as well.
      EXPECT_EQ(purpose, custody::CustodyPurpose::RECOVERY);
      return record();
    };
    inputs.unlocked = [this](const std::string&) {
      ++lock_probes;
      return unlocked;
    };
    inputs.key_lookup = [this](const std::string&) {
      ++lookups;
      return bundle();
    };
    inputs.issuer_registered = registered;
    return evaluate_eligibility(account, inputs);
  }
};

// Starts from the fields that are eligible on their own, so whatever the change does is the sole
// reason for a different answer.
CustodyRecord record_with(const std::function<void(CustodyRecordFields&)>& change) {
  auto fields = custody::identity_fields();
  change(fields);
  return CustodyRecord::make(std::move(fields));
}

TEST(PairingReadinessTest, AnswersEachCaseFailClosed) {
  struct Case {
    std::string what;
    std::function<void(Device&)> setup;
    Eligibility expected;
    // True when custody and lock have already passed, so the answer depends on the key lookup.
    bool reaches_lookup;
  };
  // UNAVAILABLE is expected where custody gave a clear negative, such as no record or a state
  // short of full. CANNOT_CONFIRM covers doubt: a marker, a foreign account, a lock or a failed
  // call. KEY_UPDATE_NEEDED needs a lookup that succeeded and showed no key.
  const std::vector<Case> cases = {
      {"eligible", [](Device&) {}, Eligibility::ELIGIBLE, true},
      {"no record", [](Device& d) { d.record = [] { return std::nullopt; }; }, Eligibility::UNAVAILABLE, false},
      {"state none",
       [](Device& d) {
         d.record = [] {
           // State and secrets change together here. The uk_only case below resets only the
           // recovery secret and leaves the other two as full_fields gives them.
           auto f = custody::full_fields();
           f.state = CustodyState::NONE;
           f.recovery_secret.reset();
           f.uk_private.reset();
           f.uak_seed.reset();
           return CustodyRecord::make(std::move(f));
         };
       },
       Eligibility::UNAVAILABLE, false},
      {"state uk_only",
       [](Device& d) {
         d.record = [] {
           auto f = custody::full_fields();
           f.state = CustodyState::UK_ONLY;
           f.recovery_secret.reset();
           return CustodyRecord::make(std::move(f));
         };
       },
       Eligibility::UNAVAILABLE, false},
      {"state pending", [](Device& d) { d.record = [] { return CustodyRecord::make(custody::pending_fields()); }; },
       Eligibility::CANNOT_CONFIRM, false},
      {"full without key id", [](Device& d) { d.record = [] { return CustodyRecord::make(custody::full_fields()); }; },
       Eligibility::UNAVAILABLE, false},
      {"tombstone", [](Device& d) { d.record = [] { return record_with([](auto& f) { f.tombstone = true; }); }; },
       Eligibility::CANNOT_CONFIRM, false},
      {"ambiguity marker",
       [](Device& d) {
         d.record = [] {
           return record_with(
               [](auto& f) { f.ambiguity_marker = custody::PendingPromote(custody::kSession, custody::kDigestA); });
         };
       },
       Eligibility::CANNOT_CONFIRM, false},
      {"another account",
       [](Device& d) { d.record = [] { return record_with([](auto& f) { f.account_id = custody::kOtherAccount; }); }; },
       Eligibility::CANNOT_CONFIRM, false},
      {"pending promotion",
       [](Device& d) {
         // The return type is spelled out because a lambda that only throws would deduce void,
         // which does not convert to this function type.
         d.record = []() -> std::optional<CustodyRecord> {
           // An exception from the custody port has to become an answer. If it escaped
           // evaluate_eligibility, the test would fail.
           throw custody::CustodyError(custody::CustodyFailure::RECORD_CHANGED);
         };
       },
       Eligibility::CANNOT_CONFIRM, false},
      {"vault locked",
       [](Device& d) {
         d.record = []() -> std::optional<CustodyRecord> {
           throw custody::CustodyError(custody::CustodyFailure::LOCKED);
         };
       },
       Eligibility::CANNOT_CONFIRM, false},
      {"locked session", [](Device& d) { d.unlocked = false; }, Eligibility::CANNOT_CONFIRM, false},
      {"lookup fails", [](Device& d) { d.bundle = []() -> core::json::Value { throw core::RuntimeError("offline"); }; },
       Eligibility::CANNOT_CONFIRM, true},
      {"lookup answers a list", [](Device& d) { d.bundle = [] { return core::json::Value::array(); }; },
       Eligibility::CANNOT_CONFIRM, true},
      {"uak empty", [](Device& d) { d.bundle = [] {
                                      // Empty, null and absent keys all mean that the account has
                                      // no key yet. A value of another type, like the true below,
                                      // says nothing reliable and stays a doubt.
                                      return core::json::Value{{"uak_public_key", ""}};
                                    }; },
       Eligibility::KEY_UPDATE_NEEDED, true},
      {"uak null", [](Device& d) { d.bundle = [] {
                                     return core::json::Value{{"uak_public_key", nullptr}};
                                   }; },
       Eligibility::KEY_UPDATE_NEEDED, true},
      {"uak not text", [](Device& d) { d.bundle = [] {
                                         return core::json::Value{{"uak_public_key", true}};
                                       }; },
       Eligibility::CANNOT_CONFIRM, true},
      {"uak missing", [](Device& d) { d.bundle = [] { return core::json::Value::object(); }; },
       Eligibility::KEY_UPDATE_NEEDED, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new device per case starts the counters at zero, which the lookup count below relies on.
    Device device;
    c.setup(device);
    EXPECT_EQ(device.evaluate(custody::kAccount), c.expected);
    // Besides the order of checks, this pins that one evaluation asks for the key once and does
    // not retry, even when the lookup throws.
    EXPECT_EQ(device.lookups, c.reaches_lookup ? 1 : 0);
  }
}

TEST(PairingReadinessTest, ReadsNothingWithoutAnAccountOrARegisteredIssuer) {
  struct Case {
    std::optional<std::string> account;
    bool registered;
  };
  // The first two rows fail on the account and the third on the issuer alone, since its account is
  // the one that is otherwise eligible.
  for (const auto& c : std::vector<Case>{{std::nullopt, true}, {"", true}, {custody::kAccount, false}}) {
    Device device;
    device.registered = c.registered;
    EXPECT_EQ(device.evaluate(c.account), Eligibility::CANNOT_CONFIRM);
    EXPECT_EQ(device.custody_reads, 0);
  }
}

TEST(PairingReadinessTest, NormalisesTheAccountAndRefusesOtherVersions) {
  Device upper;
  std::string shouted = custody::kAccount;
  // The cast to unsigned char is required because toupper is undefined for negative char values.
  for (auto& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(upper.evaluate(shouted), Eligibility::ELIGIBLE);
  // One read, with the id back in its original spelling. Passing the upper-case form on would look
  // up a different key.
  EXPECT_EQ(upper.accounts_read, std::vector<std::string>{custody::kAccount});

  Device version4;
  // The third group starts with 4, which marks a version 4 UUID. It is well formed, so only the
  // version check can turn it away before custody is read.
  EXPECT_EQ(version4.evaluate("8a4b6f2e-1c3d-4e5f-9a0b-1c2d3e4f5a6b"), Eligibility::CANNOT_CONFIRM);
  EXPECT_EQ(version4.custody_reads, 0);
}

TEST(PairingReadinessTest, AMissingPortIsADoubt) {
  EligibilityInputs inputs;
  // Set so that the unregistered issuer cannot explain the answer. The three ports stay empty, and
  // calling an empty std::function would throw.
  inputs.issuer_registered = true;
  EXPECT_EQ(evaluate_eligibility(custody::kAccount, inputs), Eligibility::CANNOT_CONFIRM);
}

TEST(PairingReadinessTest, ReadsTheCustodyStoreForRecovery) {
  test_support::TempDir folder;
  custody::CustodyStore::Options options;
  options.checkpoints_folder = folder.path() / "checkpoints";
  custody::CustodyStore store(std::make_shared<security::InMemoryVault>(), options);
  EligibilityInputs inputs;
  // The reader works on this store, so the store is declared first and outlives the inputs.
  inputs.custody = custody_reader(store);
  inputs.unlocked = [](const std::string&) { return true; };
  inputs.key_lookup = [](const std::string&) { return core::json::Value{{"uak_public_key", "AAAA"}}; };
  inputs.issuer_registered = true;
  EXPECT_EQ(evaluate_eligibility(custody::kAccount, inputs), Eligibility::UNAVAILABLE);
  // The same inputs are evaluated before and after the save, so the reader must consult the store
  // on each evaluation instead of keeping its first answer.
  store.save(CustodyRecord::make(custody::identity_fields()));
  EXPECT_EQ(evaluate_eligibility(custody::kAccount, inputs), Eligibility::ELIGIBLE);
}

TEST(PairingReadinessTest, SupportsReadinessOnlyWithEveryProbeAndCallsNone) {
  int calls = 0;
  const AccountProbe probe = [&](const std::string&) { return ++calls > 0; };
  ApproverReadinessIssuer full;
  // The copies share one counter, because the probe captures it by reference.
  full.custody_unlocked = full.session_fresh = full.has_uak = probe;
  EXPECT_TRUE(supports_readiness(&full));
  for (auto missing : {&ApproverReadinessIssuer::custody_unlocked, &ApproverReadinessIssuer::session_fresh,
                       &ApproverReadinessIssuer::has_uak}) {
    // Works on a copy, so exactly one probe is absent per round and the other two stay set.
    auto partial = full;
    partial.*missing = nullptr;
    EXPECT_FALSE(supports_readiness(&partial));
  }
  EXPECT_FALSE(supports_readiness(nullptr));
  // Support is judged by whether the probes are set. Running one would have raised the count.
  EXPECT_EQ(calls, 0);
}

TEST(PairingReadinessTest, TokensRoundTrip) {
  for (const auto value :
       {Eligibility::ELIGIBLE, Eligibility::KEY_UPDATE_NEEDED, Eligibility::UNAVAILABLE, Eligibility::CANNOT_CONFIRM})
    EXPECT_EQ(pairing_eligibility_from_token(to_token(value)), value);
  // A round trip alone would still pass if both directions changed together, so one token's
  // spelling is fixed here.
  EXPECT_EQ(to_token(Eligibility::KEY_UPDATE_NEEDED), "key_update_needed");
  EXPECT_EQ(pairing_eligibility_from_token("busy"), std::nullopt);
}

}  // namespace
}  // namespace elvarin::pairing
