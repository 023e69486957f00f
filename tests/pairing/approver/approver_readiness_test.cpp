// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/approver/approver_readiness.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "custody/custody_fixtures.h"
#include "custody/custody_store_fixtures.h"
#include "pairing/store/pairing_custody_fixtures.h"
#include "security/device_auth_verifier.h"

namespace elvarin::pairing {
namespace {

using namespace testing;

class VerifiedOwner final : public security::OwnerVerifier {
 public:
  security::DeviceAuthResult verify(std::int64_t, const security::CancelFlag*, security::DeviceAuthPurpose) override {
    return security::DeviceAuthResult(true);
  }
};

class ApproverReadinessTest : public PairingCustodyTest {
 protected:
  ApproverGate gate() {
    ApproverGate::Ports ports;
    ports.owner_verifier = std::make_shared<VerifiedOwner>();
    ports.custody_unlocked = custody_unlocked_probe(custody_store(), [this](const std::string&) { return fresh_; });
    ports.session_fresh = [this](const std::string&) { return fresh_; };
    ports.has_uak = [](const std::string&) { return true; };
    ports.credential_boundary = [] { return std::optional<std::int64_t>(1); };
    ports.app_lock_forced = [] { return std::optional<bool>(false); };
    return ApproverGate(std::move(ports));
  }
  bool fresh_ = true;
};

TEST_F(ApproverReadinessTest, OnlyCompleteCustodyOnAFreshSessionIsUnlocked) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    bool fresh;
    bool unlocked;
  };
  const std::vector<Case> cases{
      {"no record", [] {}, true, false},
      {"full", [&] { custody_store()->save(custody::CustodyRecord::make(custody::full_fields())); }, true, true},
      {"full on a stale session", [&] { custody_store()->save(custody::CustodyRecord::make(custody::full_fields())); },
       false, false},
      {"received by pairing", [&] { custody_store()->save(custody::CustodyRecord::make(custody::uk_only_fields())); },
       true, false},
      {"tombstoned",
       [&] {
         custody::CustodyRecordFields f = custody::full_fields();
         f.tombstone = true;
         custody_store()->save(custody::CustodyRecord::make(std::move(f)));
       },
       true, false},
      {"ambiguous",
       [&] {
         custody::CustodyRecordFields f = custody::full_fields();
         f.ack_outbox = custody::AckOutbox(kSession, std::string(64, 'b'));
         f.ambiguity_marker = custody::PendingPromote(kSession, std::string(64, 'c'));
         custody_store()->save(custody::CustodyRecord::make(std::move(f)));
       },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    custody_.reset();
    fresh_ = c.fresh;
    c.arrange();
    ApproverGate g = gate();
    EXPECT_EQ(g._custody_unlocked(kAccount), c.unlocked);
    const ApproverGateResult result = g.authorize(kAccount, kSession, {42, nullptr, false});
    EXPECT_EQ(result.token() != nullptr, c.unlocked);
    if (!c.unlocked) {
      EXPECT_EQ(result.failure(), ApproverGateFailure::LOCKED);
    }
  }
}

}  // namespace
}  // namespace elvarin::pairing
