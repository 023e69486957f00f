// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/approver/gate_token.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>

namespace elvarin::pairing {
namespace {

// Checks the issuer that mints single-use gate tokens and trades them for bindings. A token
// carries an account, a session and the account's epoch; consuming it yields a binding, which
// stays current until that account is invalidated. The ids in each pair differ only at the very
// end, so a near match must be refused too. The remaining tests cover redacted printing, the
// reentrant lock and the lock order.
const std::string kA = "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01";
const std::string kB = "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9aff";
const std::string kS = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a03";
const std::string kT = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a0f";

TEST(GateTokenTest, ATokenIsConsumedOnceAndOnlyForItsBinding) {
  ApproverGateIssuer issuer;
  struct Case {
    std::string name;
    std::string account;
    std::string session;
    bool matches;
  };
  for (const Case& c :
       {Case{"right", kA, kS, true}, Case{"other session", kA, kT, false}, Case{"other account", kB, kS, false}}) {
    SCOPED_TRACE(c.name);
    const GateTokenHandle token = issuer.mint(kA, kS);
    const std::optional<GateBinding> binding = issuer.consume(token, c.account, c.session);
    EXPECT_EQ(binding.has_value(), c.matches);
    if (binding) {
      EXPECT_EQ(*binding, (GateBinding{kA, kS, 0}));
    }
    // Gone whether or not it matched.
    EXPECT_FALSE(issuer.consume(token, kA, kS).has_value());
  }
  // A null handle is answered with an empty result, so a caller need not check it first.
  EXPECT_FALSE(issuer.consume(nullptr, kA, kS).has_value());
}

TEST(GateTokenTest, InvalidationDropsTokensAndBindingsOfThatAccountOnly) {
  ApproverGateIssuer issuer;
  const GateTokenHandle a = issuer.mint(kA, kS);
  const GateTokenHandle b = issuer.mint(kB, kS);
  // Consuming this one before the invalidation lets the test cover both an unspent token and a
  // binding already handed out.
  const GateTokenHandle spare = issuer.mint(kA, kT);
  const std::optional<GateBinding> taken = issuer.consume(spare, kA, kT);
  ASSERT_TRUE(issuer.current(taken));

  issuer.invalidate(kA);
  EXPECT_EQ(issuer.epoch(kA), 1u);
  EXPECT_EQ(issuer.epoch(kB), 0u);
  EXPECT_FALSE(issuer.current(taken));
  EXPECT_FALSE(issuer.consume(a, kA, kS).has_value());
  // Both a and b were minted for session kS, so only the account can explain why b survives.
  EXPECT_TRUE(issuer.consume(b, kB, kS).has_value());
  // An empty binding is never current, so the result of a failed consume can be passed straight
  // in.
  EXPECT_FALSE(issuer.current(std::nullopt));

  // A token minted after the invalidation binds the new epoch.
  const auto fresh = issuer.consume(issuer.mint(kA, kS), kA, kS);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->epoch, 1u);
  EXPECT_TRUE(issuer.current(fresh));
}

TEST(GateTokenTest, TokensAndBindingsPrintRedacted) {
  ApproverGateIssuer issuer;
  const GateTokenHandle token = issuer.mint(kA, kS);
  std::ostringstream out;
  out << *token << GateBinding{kA, kS, 3};
  EXPECT_EQ(out.str(), "<GateToken redacted><GateBinding redacted>");
}

TEST(GateTokenTest, TheIssuerLockIsReentrantForAClaim) {
  ApproverGateIssuer issuer;
  const GateTokenHandle token = issuer.mint(kA, kS);
  // The calls below run on the thread that already holds the lock; a plain mutex could block them
  // forever.
  const std::lock_guard claim(issuer.lock());
  EXPECT_TRUE(issuer.consume(token, kA, kS).has_value());
  issuer.invalidate(kA);
}

#ifndef NDEBUG
// Each EXPECT_DEATH statement runs in a child process, so the abort and the locks held there do
// not reach this one.
TEST(GateTokenDeathTest, TakingAnEarlierLockUnderTheIssuersAborts) {
  ApproverGateIssuer issuer;
  RankedRecursiveMutex ceremony(ApproverLockRank::CEREMONY);
  EXPECT_DEATH(
      {
        const std::lock_guard inner(issuer.lock());
        const std::lock_guard outer(ceremony);
      },
      "lock order");
  EXPECT_DEATH(
      {
        const std::lock_guard inner(issuer.lock());
        const LockRankScope custody(ApproverLockRank::CUSTODY, &issuer);
      },
      "lock order");
}

TEST(GateTokenDeathTest, TheWrittenOrderPasses) {
  ApproverGateIssuer issuer;
  RankedRecursiveMutex ceremony(ApproverLockRank::CEREMONY);
  // Nothing reads this int; its address alone identifies the custody lock.
  int custody_lock = 0;
  {
    const std::lock_guard outer(ceremony);
    const LockRankScope custody(ApproverLockRank::CUSTODY, &custody_lock);
    const GateTokenHandle token = issuer.mint(kA, kS);
    EXPECT_TRUE(issuer.consume(token, kA, kS).has_value());
    // The count is 2 for ceremony and custody: mint and consume have already released the issuer's
    // own lock.
    EXPECT_EQ(lock_order::held(), 2);
  }
  EXPECT_EQ(lock_order::held(), 0);
}
#endif

}  // namespace
}  // namespace elvarin::pairing
