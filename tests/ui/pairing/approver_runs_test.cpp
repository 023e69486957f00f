// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "pairing/approver/approver_records.h"
#include "pairing/approver/approver_row.h"
#include "pairing/approver/approver_store_fixtures.h"
#include "ui/pairing/approver_fixtures.h"
#include "ui/pairing/pairing_controller_approver_lease.h"
#include "ui/pairing/pairing_controller_approver_probes.h"
#include "ui/pairing/pairing_controller_approver_status.h"

namespace elvarin::ui::pairing_testing {
namespace {

using np::ApproverDisposition;
using np::ApproverState;
using np::ApproverUpdate;
using np::PairingEligibility;

// A ceremony that reaches compare on its first advance and follows `then`
// for everything after.
ApproverUpdate to_compare(const std::string& operation, std::int64_t) {
  if (operation == "begin") return update_at(ApproverState::DISCOVERED);
  if (operation == "advance") return update_at(ApproverState::COMPARE);
  if (operation == "confirm") return update_at(ApproverState::POSTED);
  if (operation == "mismatch") {
    ApproverUpdate ended = update_at(ApproverState::MISMATCH, std::nullopt);
    ended.terminal_reason = "mismatch";
    return ended;
  }
  return update_at(ApproverState::COMPARE);
}

class ApproverRunsTest : public ApproverControllerTest {
 public:
  // A run at compare, its confirmation held.
  void reach_compare() {
    on_ceremony = [](FakeApproverCeremony& made) {
      made.answer(to_compare);
      made.set_confirmation(confirmation_of());
    };
    ASSERT_TRUE(start());
    tick();
    ASSERT_TRUE(controller().pending_approver_confirmation());
  }
  np::GateTokenHandle token() {
    const np::ApproverGateResult result = gate_->authorize(kAccount, kSession, {42, nullptr, false});
    EXPECT_TRUE(result.token());
    return result.token();
  }
};

TEST_F(ApproverRunsTest, EveryEventGoesOutTaggedFirstThenOnThePlainSignal) {
  const RunIdentity page = make_run_identity();
  reach_compare();
  const std::vector<std::string> expected = {
      "event:approver_update=none",
      "approver_update=none",
      "event:state_changed=discovered",
      "state_changed=discovered",
      "event:approver_update=none",
      "approver_update=none",
      "event:state_changed=compare",
      "state_changed=compare",
      "event:fingerprint_ready=ABCD-EFGH-JKMN-PQRS",
      "fingerprint_ready=ABCD-EFGH-JKMN-PQRS",
  };
  EXPECT_EQ(log().lines, expected);
  // The same fingerprint is not shown twice.
  tick();
  EXPECT_EQ(log().matching("fingerprint_ready").size(), 1u);
  for (const RunIdentity& identity : log().identities) EXPECT_EQ(identity, log().identities.front());
}

TEST_F(ApproverRunsTest, ThePagesIdentityTagsEveryEventOfItsRun) {
  const RunIdentity page = make_run_identity();
  on_ceremony = [](FakeApproverCeremony& made) { made.answer(to_compare); };
  ASSERT_TRUE(start(page));
  ASSERT_FALSE(log().identities.empty());
  for (const RunIdentity& identity : log().identities) EXPECT_EQ(identity, page);
  // Another page's identity, or none, cancels nothing.
  EXPECT_FALSE(controller().cancel_approver(make_run_identity()));
  EXPECT_FALSE(controller().cancel_approver(nullptr));
  EXPECT_FALSE(controller().invalidated());
  EXPECT_TRUE(controller().cancel_approver(page));
  EXPECT_TRUE(controller().invalidated());
}

TEST_F(ApproverRunsTest, StartAdmission) {
  struct Case {
    std::string name;
    std::function<void(ApproverRunsTest&)> arrange;
    std::vector<std::string> signals;
  };
  const std::vector<Case> cases = {
      {"no issuer", [](ApproverRunsTest& t) { t.register_gate_ = false; }, {}},
      {"clean-up pending", [](ApproverRunsTest& t) { t.cleanup_pending_ = true; }, {"failed=cannot_confirm"}},
      {"unreadable boundary", [](ApproverRunsTest& t) { t.boundary_fails_ = true; }, {}},
      {"invalidated", [](ApproverRunsTest& t) { t.controller().invalidate(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller_.reset();
    log_.reset();
    register_gate_ = true;
    cleanup_pending_ = false;
    boundary_fails_ = false;
    c.arrange(*this);
    EXPECT_FALSE(controller().start_approver(kAccount, np::RelaySession{}));
    EXPECT_EQ(log().lines, c.signals);
    EXPECT_FALSE(controller().approver_busy());
  }
  controller_.reset();
  log_.reset();
  EXPECT_FALSE(controller().start_approver(custody::kOtherAccount, np::RelaySession{}));
  EXPECT_EQ(log().lines, std::vector<std::string>{"failed=cannot_confirm"});
}

TEST_F(ApproverRunsTest, ARecordedKeyUpdateRefusesStartsUntilAProbeSucceeds) {
  has_uak_ = false;
  EXPECT_FALSE(available());
  EXPECT_EQ(controller().approver_refused_accounts().at(kAccount), PairingEligibility::KEY_UPDATE_NEEDED);
  EXPECT_FALSE(controller().start_approver(kAccount, np::RelaySession{}));
  EXPECT_EQ(log().lines, std::vector<std::string>{"failed=key_update_needed"});
  EXPECT_TRUE(log().identities.empty());
  has_uak_ = true;
  EXPECT_TRUE(available());
  EXPECT_TRUE(controller().approver_refused_accounts().empty());
  EXPECT_TRUE(start());
}

TEST_F(ApproverRunsTest, ReadinessRefusedInsideTheStartEndsTheRunWithItsValue) {
  struct Case {
    std::string name;
    std::atomic<bool> ApproverRunsTest::*flag;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"no signing key", &ApproverRunsTest::has_uak_, "key_update_needed"},
      {"locked custody", &ApproverRunsTest::unlocked_, "cannot_confirm"},
      {"no custody", &ApproverRunsTest::custody_present_, "cannot_confirm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller_.reset();
    log_.reset();
    has_uak_ = unlocked_ = custody_present_ = true;
    invalidations_ = 0;
    (this->*c.flag) = false;
    ASSERT_TRUE(start());
    EXPECT_EQ(log().lines, (std::vector<std::string>{"event:failed=" + c.reason, "failed=" + c.reason}));
    EXPECT_TRUE(controller().invalidated());
    EXPECT_EQ(invalidations_, 1);
    EXPECT_FALSE(controller().approver_busy());
  }
}

TEST_F(ApproverRunsTest, ReadinessAnswersEligibilityAndActivityApart) {
  EXPECT_EQ(readiness(), (np::PairingReadiness{PairingEligibility::ELIGIBLE, false}));
  EXPECT_EQ(readiness(true), (np::PairingReadiness{PairingEligibility::ELIGIBLE, true}));
  // A key that left for a new device and still waits for its receipt.
  np::ApproverSecrets& store = *approver_store();
  store.save(std::nullopt, np::testing::approver_row());
  store.save(ApproverState::DISCOVERED, np::testing::compare_row());
  store.save(ApproverState::COMPARE, np::testing::posted_row());
  wall_ = np::testing::kNow + 60;
  EXPECT_EQ(readiness(), (np::PairingReadiness{PairingEligibility::ELIGIBLE, true}));
  // Past its day of reconciliation it is history.
  wall_ = np::testing::kNow + 2 * 86400;
  EXPECT_EQ(readiness(), (np::PairingReadiness{PairingEligibility::ELIGIBLE, false}));
  // A wipe that has not finished yet.
  approver_store()->begin_account_cleanup(kAccount);
  EXPECT_EQ(readiness().eligibility, PairingEligibility::CANNOT_CONFIRM);
}

TEST_F(ApproverRunsTest, TheIssuersOwnProbesDecideEligibility) {
  const std::shared_ptr<np::ApproverGate> gate = make_gate();
  const np::CustodyRecordReader custody = ports().approver_custody;
  EXPECT_TRUE(approver_available(kAccount, gate.get(), custody));
  // An issuer already busy with a ceremony, or none, is not registered.
  EXPECT_FALSE(approver_available(kAccount, gate.get(), custody, true));
  EXPECT_FALSE(approver_available(kAccount, nullptr, custody));
  has_uak_ = false;
  EXPECT_EQ(issuer_eligibility(kAccount, gate.get(), custody), PairingEligibility::KEY_UPDATE_NEEDED);
  has_uak_ = true;
  unlocked_ = false;
  EXPECT_EQ(issuer_eligibility(kAccount, gate.get(), custody), PairingEligibility::CANNOT_CONFIRM);
  custody_present_ = false;
  EXPECT_EQ(issuer_eligibility(kAccount, gate.get(), custody), PairingEligibility::UNAVAILABLE);
}

TEST_F(ApproverRunsTest, ARunningRunIsBusyAndBlocksTheWorkerSideAdmission) {
  EXPECT_TRUE(available());
  reach_compare();
  // Asked on the worker while the run waits for the person.
  EXPECT_EQ(readiness(), (np::PairingReadiness{PairingEligibility::ELIGIBLE, true}));
  EXPECT_FALSE(available());
}

TEST_F(ApproverRunsTest, AProbeFinishesAPendingWipeAndAFailingWipeCannotConfirm) {
  approver_store()->save(std::nullopt, np::testing::approver_row());
  approver_store()->begin_account_cleanup(kAccount);
  vault_->fail_deletes(std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
  EXPECT_FALSE(available());
  EXPECT_EQ(controller().approver_refused_accounts().at(kAccount), PairingEligibility::CANNOT_CONFIRM);
  vault_->fail_deletes(nullptr);
  EXPECT_TRUE(available());
  EXPECT_TRUE(approver_store()->rows(kAccount).empty());
  EXPECT_EQ(readiness().eligibility, PairingEligibility::ELIGIBLE);
}

TEST_F(ApproverRunsTest, TheConfirmationGoesThroughTheGateAndTheReceiptEndsTheRun) {
  reach_compare();
  const np::GateTokenHandle gate_token = token();
  EXPECT_EQ(controller().confirm_approver(*controller().pending_approver_confirmation(), gate_token),
            ConfirmationResult::accepted());
  settle();
  EXPECT_EQ(ceremony().confirmed_token, gate_token);
  EXPECT_TRUE(log().contains("state_changed=posted"));
  // From posted on the timer reconciles the receipt.
  ceremony().answer([](const std::string&, std::int64_t) {
    ApproverUpdate done = update_at(ApproverState::ACKNOWLEDGED, std::nullopt);
    done.event = std::string(np::kReceiptConfirmedEvent);
    return done;
  });
  tick();
  EXPECT_EQ(ceremony().calls().back(), "reconcile");
  const auto tail = std::vector<std::string>(log().lines.end() - 4, log().lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"event:state_changed=acknowledged", "state_changed=acknowledged",
                                            "event:receipt_confirmed=", "receipt_confirmed="}));
  EXPECT_FALSE(controller().approver_busy());
  EXPECT_FALSE(controller().invalidated());
}

TEST_F(ApproverRunsTest, DecisionsOutsideComparisonAreRefused) {
  EXPECT_EQ(controller().confirm_approver(confirmation_of(), nullptr),
            ConfirmationResult::refused(ConfirmationRefusal::TERMINAL));
  EXPECT_EQ(controller().mismatch_approver(), ConfirmationResult::refused(ConfirmationRefusal::TERMINAL));
  on_ceremony = [](FakeApproverCeremony& made) { made.answer(to_compare); };
  ASSERT_TRUE(start());
  EXPECT_EQ(controller().confirm_approver(confirmation_of(), nullptr),
            ConfirmationResult::refused(ConfirmationRefusal::NOT_COMPARING));
  tick();
  ceremony().hold();
  pacing().fire();
  ASSERT_TRUE(ceremony().holding());
  EXPECT_EQ(controller().confirm_approver(confirmation_of(), nullptr),
            ConfirmationResult::refused(ConfirmationRefusal::NOT_COMPARING));
  ceremony().let_go();
  settle();
  // Acceptance never bypasses the gate.
  EXPECT_EQ(controller().confirm(true), ConfirmationResult::refused(ConfirmationRefusal::GATE_REQUIRED));
}

TEST_F(ApproverRunsTest, AMismatchDuringTheConfirmationRunsAsSoonAsItSettles) {
  reach_compare();
  ceremony().hold();
  EXPECT_EQ(controller().confirm_approver(*controller().pending_approver_confirmation(), token()),
            ConfirmationResult::accepted());
  ASSERT_TRUE(ceremony().holding());
  EXPECT_EQ(controller().mismatch_approver(), ConfirmationResult::queued());
  EXPECT_FALSE(controller().pending_approver_confirmation());
  ceremony().let_go();
  settle();
  EXPECT_EQ(ceremony().calls().back(), "mismatch");
  // Nothing of the confirmation's own result was shown before.
  EXPECT_FALSE(log().contains("state_changed=posted"));
  const auto tail = std::vector<std::string>(log().lines.end() - 2, log().lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"event:failed=mismatch", "failed=mismatch"}));
  EXPECT_FALSE(controller().approver_busy());
}

TEST_F(ApproverRunsTest, AMismatchAfterTheTransferWasClaimedIsTooLate) {
  reach_compare();
  ceremony().mismatch_allowed = false;
  EXPECT_EQ(controller().mismatch_approver(), ConfirmationResult::refused(ConfirmationRefusal::TOO_LATE));
  EXPECT_TRUE(controller().approver_busy());
  EXPECT_TRUE(controller().pending_approver_confirmation());
}

TEST_F(ApproverRunsTest, AMismatchNeedsNoGateAndEndsTheRun) {
  reach_compare();
  EXPECT_EQ(controller().confirm(false), ConfirmationResult::accepted());
  settle();
  EXPECT_EQ(ceremony().calls().back(), "mismatch");
  EXPECT_TRUE(log().contains("state_changed=mismatch"));
  EXPECT_EQ(log().lines.back(), "failed=mismatch");
  EXPECT_FALSE(controller().approver_busy());
  EXPECT_EQ(controller().mismatch_approver(), ConfirmationResult::refused(ConfirmationRefusal::TERMINAL));
}

TEST_F(ApproverRunsTest, CancelShowsWhatTheRunLeavesBehind) {
  struct Case {
    std::string name;
    std::function<void(ApproverRunsTest&)> arrange;
    std::optional<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"at compare", [](ApproverRunsTest&) {}, "cancelled"},
      {"posted",
       [](ApproverRunsTest& t) {
         t.controller().confirm_approver(*t.controller().pending_approver_confirmation(), t.token());
         t.settle();
       },
       "posted"},
      {"confirming",
       [](ApproverRunsTest& t) {
         t.ceremony().hold();
         t.controller().confirm_approver(*t.controller().pending_approver_confirmation(), t.token());
         ASSERT_TRUE(t.ceremony().holding());
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller_.reset();
    log_.reset();
    ceremonies_.clear();
    timers_.clear();
    invalidations_ = 0;
    reach_compare();
    c.arrange(*this);
    const RunIdentity run = log().identities.front();
    const std::size_t before = log().lines.size();
    controller().cancel();
    ceremony().let_go();
    settle();
    const std::vector<std::string> after(log().lines.begin() + static_cast<std::ptrdiff_t>(before), log().lines.end());
    if (c.shown) {
      EXPECT_EQ(after, (std::vector<std::string>{"event:state_changed=" + *c.shown, "state_changed=" + *c.shown}));
    } else {
      EXPECT_TRUE(after.empty());
    }
    EXPECT_TRUE(controller().invalidated());
    EXPECT_EQ(invalidations_, 1);
    // The ceremony ends on the worker, not on the GUI thread.
    EXPECT_EQ(ceremony().count("invalidate"), 1u);
    EXPECT_FALSE(controller().approver_busy());
  }
}

TEST_F(ApproverRunsTest, SignOutEndsTheRunLocallyAndWipesTheAccountOnTheWorker) {
  approver_store()->save(std::nullopt, np::testing::approver_row());
  reach_compare();
  const np::GateTokenHandle unused = token();
  controller().on_sign_out(kAccount);
  settle();
  EXPECT_TRUE(controller().invalidated());
  EXPECT_TRUE(controller().local_only());
  // No relay request: the ceremony's local clean-up only, never its
  // invalidation step.
  EXPECT_EQ(ceremony().count("request_local_cleanup"), 1u);
  EXPECT_EQ(ceremony().count("invalidate"), 0u);
  EXPECT_TRUE(approver_store()->rows(kAccount).empty());
  EXPECT_FALSE(approver_wipe_pending(*approver_store(), kAccount));
  // The grant the page did not use is worthless now.
  EXPECT_FALSE(gate_->consume(unused, kAccount, kSession));
  EXPECT_EQ(invalidations_, 1);
}

TEST_F(ApproverRunsTest, AFailingStepInvalidatesTheRunAndItsLease) {
  reach_compare();
  ApproverCeremonyPorts given = given_ports_.at(0);
  // The ceremony's lease works while the run lives.
  const std::optional<std::uint64_t> held = given.operation_guard.acquire(kAccount, "pairing");
  ASSERT_TRUE(held);
  ceremony().answer([](const std::string&, std::int64_t) -> ApproverUpdate { throw std::runtime_error("boom"); });
  tick();
  EXPECT_EQ(log().lines.back(), "failed=stopped");
  EXPECT_TRUE(controller().invalidated());
  EXPECT_EQ(invalidations_, 1);
  // Invalidating gave the lease back and refuses any later one.
  EXPECT_FALSE(given.operation_guard.acquire(kAccount, "pairing"));
  const std::optional<custody::LeaseToken> free = guard_.acquire(kAccount, "pairing");
  EXPECT_TRUE(free);
  // The gate's tokens for the account are gone too.
  EXPECT_FALSE(gate_->current(np::GateBinding{kAccount, kSession, 0}));
}

TEST_F(ApproverRunsTest, ATerminalUpdateFailsWithItsReasonAfterItsState) {
  on_ceremony = [](FakeApproverCeremony& made) {
    made.answer([](const std::string& operation, std::int64_t) {
      if (operation == "begin") return update_at(ApproverState::DISCOVERED);
      ApproverUpdate ended = update_at(ApproverState::EXPIRED, std::nullopt);
      ended.terminal_reason = "deadline";
      return ended;
    });
  };
  ASSERT_TRUE(start());
  tick();
  const auto tail = std::vector<std::string>(log().lines.end() - 4, log().lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"event:state_changed=expired", "state_changed=expired",
                                            "event:failed=deadline", "failed=deadline"}));
  EXPECT_FALSE(controller().approver_busy());
  EXPECT_FALSE(controller().invalidated());
}

TEST_F(ApproverRunsTest, RetryHintsAreClampedToTheTimersRange) {
  struct Case {
    double hint;
    std::chrono::milliseconds interval;
  };
  const std::vector<Case> cases = {{0.0004, 1ms}, {0.0, 1ms}, {-3.0, 1ms}, {2.5009, 2500ms}, {30.0, 5000ms}};
  std::vector<double> hints;
  for (const Case& c : cases) hints.push_back(c.hint);
  on_ceremony = [hints](FakeApproverCeremony& made) {
    made.answer([hints, next = std::make_shared<std::size_t>(0)](const std::string& operation, std::int64_t) {
      ApproverUpdate update = update_at(ApproverState::PARAMS_POSTED);
      if (operation != "begin") update.retry_after = hints.at(std::min((*next)++, hints.size() - 1));
      return update;
    });
  };
  ASSERT_TRUE(start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    tick();
    EXPECT_EQ(pacing().started.back(), c.interval);
    EXPECT_TRUE(pacing().active());
  }
}

TEST_F(ApproverRunsTest, BoundedRetriesStopAfterTheFifthAndAnotherDispositionResetsTheCount) {
  auto bounded = std::make_shared<std::atomic<bool>>(true);
  on_ceremony = [bounded](FakeApproverCeremony& made) {
    made.answer([bounded](const std::string& operation, std::int64_t) {
      ApproverUpdate update = update_at(ApproverState::PARAMS_POSTED);
      if (operation == "begin") return update;
      update.retry_after = 1.0;
      update.condition = "relay_unavailable";
      if (*bounded) update.disposition = ApproverDisposition::RETRY_BOUNDED;
      return update;
    });
  };
  ASSERT_TRUE(start());
  for (int i = 0; i < 5; ++i) {
    tick();
    EXPECT_TRUE(pacing().active()) << i;
  }
  tick();
  EXPECT_FALSE(pacing().active());
  EXPECT_EQ(ceremony().attempts(), (std::vector<std::int64_t>{0, 0, 1, 2, 3, 4, 5}));
  // The page's retry goes on; a different disposition counts from zero.
  *bounded = false;
  controller().advance();
  settle();
  EXPECT_TRUE(pacing().active());
  tick();
  EXPECT_EQ(ceremony().attempts().back(), 0);
}

TEST_F(ApproverRunsTest, AResultOfAnEarlierRunNeverReachesThePage) {
  reach_compare();
  ceremony().hold();
  pacing().fire();
  ASSERT_TRUE(ceremony().holding());
  // The boundary moves while the step runs: the run and the controller go.
  boundary_ = kBoundary + 1;
  const std::size_t before = log().lines.size();
  ceremony().let_go();
  settle();
  EXPECT_TRUE(controller().invalidated());
  EXPECT_EQ(log().lines.size(), before);
}

TEST(ApproverPacingTest, StatusesAndCountdownsCarryOnlyClosedValues) {
  namespace pacing = approver_pacing;
  ApproverUpdate update = update_at(ApproverState::POSTED, 10);
  update.condition = "busy";
  EXPECT_EQ(pacing::status_of(update, 3).condition, ApproverStatusCondition(np::ApproverLocalCondition::BUSY));
  update.condition = "missing_ack";
  update.disposition = ApproverDisposition::REFUSE_AND_RETAIN;
  const ApproverStatus status = pacing::status_of(update, 3);
  EXPECT_EQ(status.condition, ApproverStatusCondition(np::ApproverCondition::MISSING_ACK));
  EXPECT_EQ(status.disposition, ApproverStatusDisposition(ApproverDisposition::REFUSE_AND_RETAIN));
  EXPECT_EQ(status.remaining_seconds, 3);
  EXPECT_TRUE(pacing::awaiting_receipt(update));
  EXPECT_FALSE(pacing::waits_without_timer(update, 1));
  update.condition.reset();
  update.disposition.reset();
  EXPECT_EQ(pacing::status_of(update, std::nullopt), ApproverStatus{});
  // The countdown loses the time since the sample; at posted none is left.
  EXPECT_EQ(pacing::remaining_after(update, 2.5), 7);
  EXPECT_EQ(pacing::remaining_after(update, 10), std::nullopt);
  EXPECT_EQ(pacing::remaining_after(update_at(ApproverState::COMPARE, 10), 12), 0);
  EXPECT_EQ(pacing::remaining_after(update_at(ApproverState::COMPARE, std::nullopt), 0), std::nullopt);
}

TEST(ApproverLeaseTest, InvalidationGivesTheHeldLeaseBackAndRefusesLaterOnes) {
  custody::CustodyOperationGuard guard([] { return std::make_shared<NoRows>(); });
  const PairingOperationGuard port = operation_guard_port(guard);
  auto lease = std::make_shared<ApproverLease>(np::ApproverOperationGuard{port.acquire, port.release});
  const np::ApproverOperationGuard ceremony_guard = lease->operation_guard();
  const auto token = ceremony_guard.acquire(kAccount, "pairing");
  ASSERT_TRUE(token);
  EXPECT_EQ(lease->held(), std::make_optional(std::make_pair(kAccount, *token)));
  // Held for this run: nobody else gets the account.
  EXPECT_FALSE(guard.acquire(kAccount, "pairing"));
  ceremony_guard.release(kAccount, *token);
  EXPECT_FALSE(lease->held());
  ASSERT_TRUE(ceremony_guard.acquire(kAccount, "pairing"));
  lease->invalidate();
  EXPECT_FALSE(lease->held());
  EXPECT_FALSE(ceremony_guard.acquire(kAccount, "pairing"));
  const auto free = guard.acquire(kAccount, "pairing");
  EXPECT_TRUE(free);
}

// Once the transfer is out, one refused answer never ends the receipt's
// polling: the run would stay active, blocking new runs, with nobody
// asking the relay again (one bad acknowledgement from the relay is enough).
TEST_F(ApproverRunsTest, APostedRunKeepsPollingForItsReceiptAfterARetainedRefusal) {
  struct Case {
    std::string condition;
    ApproverDisposition disposition;
  };
  const std::vector<Case> cases = {
      {"sent", ApproverDisposition::REFUSE_AND_RETAIN},
      {"invalid_ack", ApproverDisposition::REFUSE_AND_RETAIN},
      {"unsigned_metadata", ApproverDisposition::REFUSE_AND_RETAIN},
      {"storage_failure", ApproverDisposition::RETRY_BOUNDED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    controller_.reset();
    log_.reset();
    ceremonies_.clear();
    timers_.clear();
    reach_compare();
    controller().confirm_approver(*controller().pending_approver_confirmation(), token());
    settle();
    ceremony().answer([c](const std::string&, std::int64_t) {
      ApproverUpdate refused = update_at(ApproverState::POSTED, 3600);
      refused.condition = c.condition;
      refused.disposition = c.disposition;
      return refused;
    });
    // More refusals than a bounded retry allows.
    for (int i = 0; i < 7; ++i) {
      tick();
      ASSERT_TRUE(pacing().active()) << i;
    }
    EXPECT_TRUE(controller().approver_busy());
    ceremony().answer([](const std::string&, std::int64_t) {
      ApproverUpdate done = update_at(ApproverState::ACKNOWLEDGED, std::nullopt);
      done.event = std::string(np::kReceiptConfirmedEvent);
      return done;
    });
    tick();
    EXPECT_TRUE(log().contains("receipt_confirmed="));
    EXPECT_FALSE(controller().approver_busy());
  }
}

// A cancel during the confirmation raises the ceremony's flag at once, so
// the step already running sends nothing more, and the lease that step
// works under stays taken until it ends.
TEST_F(ApproverRunsTest, ACancelDuringTheConfirmationStopsItsSendButKeepsItsLeaseUntilItEnds) {
  reach_compare();
  ApproverCeremonyPorts given = given_ports_.at(0);
  ceremony().hold();
  controller().confirm_approver(*controller().pending_approver_confirmation(), token());
  ASSERT_TRUE(ceremony().holding());
  // The confirmation's own lease, as the real ceremony takes it.
  ASSERT_TRUE(given.operation_guard.acquire(kAccount, "pairing"));
  controller().cancel();
  EXPECT_EQ(ceremony().count("request_invalidation"), 1u);
  EXPECT_FALSE(guard_.acquire(kAccount, "restoration"));
  ceremony().let_go();
  settle();
  EXPECT_FALSE(given.operation_guard.acquire(kAccount, "pairing"));
  const std::optional<custody::LeaseToken> free = guard_.acquire(kAccount, "restoration");
  EXPECT_TRUE(free);
  if (free) guard_.release(kAccount, *free);
}

// A sign-out whose revocation fails still leaves no usable lease behind.
TEST_F(ApproverRunsTest, ASignOutWhoseRevocationFailsInvalidatesTheRunsLease) {
  // The start-up scan makes the account one the controller revokes.
  ASSERT_TRUE(controller().resume_after_reconcile(kAccount));
  settle();
  QTest::qWait(5);
  settle();
  reach_compare();
  ApproverCeremonyPorts given = given_ports_.at(0);
  // A file where the new device's account folder belongs: nothing publishes.
  const std::filesystem::path folder = temp_.path() / "Elvarin.Custody" / "pairing" / kAccount;
  std::filesystem::create_directories(folder.parent_path());
  { std::ofstream(folder) << "x"; }
  EXPECT_ANY_THROW(controller().on_sign_out(kAccount));
  EXPECT_FALSE(controller().approver_busy());
  EXPECT_FALSE(given.operation_guard.acquire(kAccount, "pairing"));
}

}  // namespace
}  // namespace elvarin::ui::pairing_testing
