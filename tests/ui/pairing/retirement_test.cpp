// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ui/pairing/controller_fixture.h"

namespace elvarin::ui::testing {
namespace {

const std::string kCode = "483-221";

class RetirementTest : public ControllerTest {
 public:
  FakeCeremony& started() { return ControllerTest::started(kCode); }
  // A run whose acknowledgement went out and is not yet installed.
  FakeCeremony& acknowledged() {
    FakeCeremony& c = started();
    c.on("advance", [this] { run_relay()->post_ack("s", {}, 1, 7, nullptr); });
    c.script("advance", {view(PairingPhase::VERIFYING, 90)});
    tick();
    EXPECT_TRUE(run_relay()->ack_attempted());
    return c;
  }
  // What the ceremony was asked after its first `skip` calls.
  static std::vector<std::string> since(const FakeCeremony& c, std::size_t skip) {
    const auto calls = c.calls();
    return {calls.begin() + static_cast<std::ptrdiff_t>(std::min(skip, calls.size())), calls.end()};
  }
};

TEST_F(RetirementTest, SignOutRetiresLocallyOnceEvenWhenAHookCallsBack) {
  FakeCeremony& c = started();
  on_invalidate_hook = [this] { controller->on_sign_out(account); };
  const std::string before = revocation();
  controller->on_sign_out(account);
  controller->on_sign_out(account);
  settle();
  EXPECT_EQ(revokes, 1);
  EXPECT_EQ(invalidations, 1);
  EXPECT_TRUE(controller->local_only());
  EXPECT_TRUE(controller->invalidated());
  EXPECT_NE(revocation(), before);
  EXPECT_TRUE(c.cancel_requested);
  // Ended on the device only: no relay cancellation.
  EXPECT_EQ(since(c, 1), std::vector<std::string>{"invalidate"});
  EXPECT_EQ(relay->deletions, 0);
  EXPECT_EQ(leases_taken, leases_released);
  EXPECT_EQ(controller->presentation_state(), "cancelled");
}

TEST_F(RetirementTest, AFailingHostHookStillEndsTheRun) {
  started();
  on_invalidate_hook = [] { throw core::RuntimeError("host hook failed"); };
  const std::string before = revocation();
  controller->invalidate();
  EXPECT_EQ(leases_taken, leases_released);
  EXPECT_NE(revocation(), before);
  EXPECT_FALSE(timer->active());
}

TEST_F(RetirementTest, AnAccountSwitchSignsTheOldAccountOut) {
  started();
  controller->on_account_switch(account, core::uuid7());
  EXPECT_EQ(revokes, 1);
  EXPECT_TRUE(controller->local_only());
  controller->on_sign_out(account);
  EXPECT_EQ(revokes, 1);
}

TEST_F(RetirementTest, InvalidateCancelsOnTheRelayAndRevokesEveryAccount) {
  FakeCeremony& c = started();
  const std::string before = revocation();
  log->clear();
  controller->invalidate();
  settle();
  EXPECT_TRUE(log->main().empty());
  EXPECT_NE(revocation(), before);
  EXPECT_EQ(since(c, 1), (std::vector<std::string>{"cancel", "invalidate"}));
  EXPECT_FALSE(controller->local_only());
  // A second invalidation publishes nothing new.
  const std::string after = revocation();
  controller->invalidate();
  EXPECT_EQ(revocation(), after);
}

TEST_F(RetirementTest, ARevocationThatFailsReleasesTheRunAndPropagates) {
  started();
  // A file where the account folder should be: nothing can be published.
  std::filesystem::remove_all(temp.path() / "pairing" / account);
  { std::ofstream(temp.path() / "pairing" / account) << "x"; }
  EXPECT_ANY_THROW(controller->on_sign_out(account));
  EXPECT_EQ(leases_taken, leases_released);
  EXPECT_FALSE(timer->active());
  EXPECT_TRUE(controller->invalidated());
}

TEST_F(RetirementTest, EraseRetiresThenErasesCustodyOnTheWorker) {
  std::atomic<int> erased{0};
  auto with_erase = ports();
  with_erase.erase_custody = [&erased] { ++erased; };
  next_ceremony().script("create", {view(PairingPhase::CREATED, 120, kCode)});
  controller = std::make_unique<PairingController>(std::move(with_erase));
  ASSERT_TRUE(controller->start_new(account));
  settle();
  const std::string before = revocation();
  controller->erase_custody();
  settle();
  EXPECT_EQ(erased, 1);
  EXPECT_TRUE(controller->local_only());
  EXPECT_EQ(revokes, 1);
  EXPECT_NE(revocation(), before);
  EXPECT_EQ(relay->deletions, 0);
}

TEST_F(RetirementTest, RetireCompositionRefusesARunWithoutAReceipt) {
  started();
  EXPECT_FALSE(controller->retire_composition([] {}));
  EXPECT_FALSE(controller->retired());
  EXPECT_FALSE(controller->invalidated());
  EXPECT_TRUE(timer->active());
  controller->invalidate();
  EXPECT_FALSE(controller->retire_composition([] {}));
}

TEST_F(RetirementTest, RetireCompositionDetachesAReceiptRetainingRunAfterTheWorkerDrained) {
  FakeCeremony& c = acknowledged();
  const std::string before = revocation();
  bool drained = false;
  log->clear();
  EXPECT_TRUE(controller->retire_composition([&drained] { drained = true; }));
  EXPECT_TRUE(controller->retired());
  EXPECT_EQ(log->main(), std::vector<std::string>{"receipt_fenced"});
  ASSERT_TRUE(wait_until([&] { return drained; }));
  EXPECT_EQ(leases_taken, leases_released);
  EXPECT_EQ(c.count("release_transient"), 1u);
  EXPECT_TRUE(controller->worker()->shutting_down());
  EXPECT_EQ(revocation(), before);
  EXPECT_FALSE(controller->invalidated());
  // Detached: a second retirement agrees, shutdown and starts do nothing.
  EXPECT_TRUE(controller->retire_composition());
  controller->shutdown();
  EXPECT_FALSE(controller->invalidated());
  EXPECT_EQ(revocation(), before);
  EXPECT_FALSE(controller->start_new(account));
}

TEST_F(RetirementTest, RetireCompositionWithoutARunDetachesAndRevokesNothing) {
  make();
  const std::string before = revocation();
  bool drained = false;
  EXPECT_TRUE(controller->retire_composition([&drained] { drained = true; }));
  ASSERT_TRUE(wait_until([&] { return drained; }));
  EXPECT_TRUE(controller->retired());
  EXPECT_FALSE(controller->invalidated());
  EXPECT_EQ(revocation(), before);
  EXPECT_EQ(invalidations, 1);
}

TEST_F(RetirementTest, ShutdownInvalidatesThenStopsTheWorker) {
  FakeCeremony& c = acknowledged();
  const std::string before = revocation();
  controller->shutdown();
  EXPECT_TRUE(controller->invalidated());
  // The receipt is abandoned: the stored state is revoked.
  EXPECT_NE(revocation(), before);
  ASSERT_TRUE(wait_until([&] { return controller->worker()->shutting_down(); }));
  // The clean-up queued before the drain ran first.
  EXPECT_EQ(c.count("invalidate"), 1u);
}

TEST_F(RetirementTest, ShutdownOfAnIdleControllerStopsAWorkerThatNeverRan) {
  make();
  controller->shutdown();
  EXPECT_TRUE(controller->worker()->shutting_down());
  EXPECT_FALSE(controller->start_new(account));
}

TEST_F(RetirementTest, AQuitSuspendsTheReceiptBeforeTheBoundaryMoves) {
  acknowledged();
  const std::string before = revocation();
  const int invalidated_before = invalidations;
  log->clear();
  controller->suspend_receipt_for_quit();
  EXPECT_FALSE(timer->active());
  // The host's shutdown state: another boundary and no credentials.
  boundary = 99;
  credential.reset();
  controller->advance();
  EXPECT_TRUE(log->entries.empty());
  EXPECT_FALSE(controller->invalidated());
  EXPECT_EQ(invalidations, invalidated_before);
  EXPECT_EQ(revocation(), before);
}

TEST_F(RetirementTest, AQuitLeavesARunBeforeAnyAcknowledgementAlone) {
  started();
  controller->suspend_receipt_for_quit();
  EXPECT_TRUE(timer->active());
  EXPECT_FALSE(controller->invalidated());
}

}  // namespace
}  // namespace elvarin::ui::testing
