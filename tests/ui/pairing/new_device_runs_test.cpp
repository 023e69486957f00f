// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net_port/transport_error.h"
#include "ui/pairing/controller_fixture.h"

namespace elvarin::ui::testing {
namespace {

const std::string kCode = "483-221";
const std::string kPrint = "ABCD-EFGH-JKLM-NPQR";

class NewDeviceRunTest : public ControllerTest {
 public:
  FakeCeremony& started() { return ControllerTest::started(kCode); }
  // A run at the comparison, its fingerprint shown.
  FakeCeremony& comparing() {
    FakeCeremony& c = started();
    c.script("advance", {view(PairingPhase::COMPARE, 110, std::nullopt, kPrint)});
    tick();
    return c;
  }
  // A run whose one acknowledgement went through the wrapper.
  FakeCeremony& acknowledged() {
    FakeCeremony& c = comparing();
    c.script("confirm", {view(PairingPhase::AWAITING_TRANSFER, 100)});
    EXPECT_EQ(controller->confirm(true), ConfirmationResult::accepted());
    settle();
    post_ack_on("advance", c);
    c.script("advance", {view(PairingPhase::VERIFYING, 90)});
    tick();
    return c;
  }
  // `op` posts the acknowledgement through the run's relay as the ceremony
  // does, keeping a failure to itself.
  void post_ack_on(const std::string& op, FakeCeremony& c) {
    c.on(op, [this] {
      try {
        run_relay()->post_ack("s", {}, 1, 7, nullptr);
      } catch (...) {
      }
    });
  }
};

TEST_F(NewDeviceRunTest, ARunShowsItsCodeAndFingerprintOnceAndInstalls) {
  FakeCeremony& c = started();
  EXPECT_EQ(log->main(), (std::vector<std::string>{"state:created", "code:" + kCode}));
  ASSERT_EQ(backoffs.size(), 1u);
  EXPECT_EQ(backoffs[0].max_attempts(), 1);
  EXPECT_EQ(backoffs[0].maximum_seconds(), 5.0);
  const auto sid = *c.session_id();
  EXPECT_FALSE(np::baseline_queued(*store(), account, sid));
  EXPECT_TRUE(np::owned_generation(*store(), account, sid));

  c.script("advance",
           {view(PairingPhase::AWAITING_APPROVER, 115, kCode), view(PairingPhase::COMPARE, 110, std::nullopt, kPrint)});
  tick();
  tick();
  EXPECT_TRUE(log->has("poll_completed"));
  EXPECT_EQ(controller->presentation_state(), "compare");

  c.script("confirm", {view(PairingPhase::AWAITING_TRANSFER, 100)});
  EXPECT_EQ(controller->confirm(true), ConfirmationResult::accepted());
  settle();
  PairingView installed = view(PairingPhase::INSTALLED, 0);
  post_ack_on("advance", c);
  c.script("advance", {view(PairingPhase::VERIFYING, 90), installed});
  tick();
  tick();
  EXPECT_EQ(log->main(), (std::vector<std::string>{"state:created", "code:" + kCode, "state:awaiting_approver",
                                                   "state:compare", "fingerprint:" + kPrint, "state:awaiting_transfer",
                                                   "state:verifying", "state:installed", "installed"}));
  EXPECT_EQ(relay->acks, 1);
  EXPECT_EQ(installs_handed, 1);
  settle();
  EXPECT_TRUE(np::baseline_queued(*store(), account, sid));
  EXPECT_EQ(leases_released, 1);
  EXPECT_FALSE(timer->active());
}

TEST_F(NewDeviceRunTest, AStartRefusedAtOnceSaysWhyOrNothing) {
  struct Case {
    std::string name;
    std::function<void(NewDeviceRunTest&)> arrange;
    std::vector<std::string> signals;
  };
  const std::vector<Case> cases = {
      {"cleanup pending", [](NewDeviceRunTest& t) { t.cleanup = true; }, {"failed:operation_in_progress"}},
      {"lease held", [](NewDeviceRunTest& t) { t.lease_held = true; }, {"failed:operation_in_progress"}},
      {"boundary unreadable", [](NewDeviceRunTest& t) { t.boundary_fails = true; }, {"failed:stopped"}},
      {"another account", [](NewDeviceRunTest& t) { t.account = core::uuid7(); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cleanup = false;
    lease_held = false;
    boundary_fails = false;
    const std::string bound = account;
    make();
    c.arrange(*this);
    EXPECT_FALSE(controller->start_new(account));
    EXPECT_EQ(log->main(), c.signals);
    EXPECT_EQ(leases_taken, leases_released);
    account = bound;
  }
}

TEST_F(NewDeviceRunTest, AStartStepWithoutASessionFailsWithItsReason) {
  struct Case {
    std::string name;
    std::function<void(NewDeviceRunTest&)> arrange;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"pairing activity not clear", [](NewDeviceRunTest& t) { t.activity = custody::PairingActivity::UNCERTAIN; },
       "operation_in_progress"},
      {"no signing key",
       [](NewDeviceRunTest& t) {
         t.bundle = {{"key_id", "k"}};
       },
       "key_update_needed"},
      {"no key id",
       [](NewDeviceRunTest& t) {
         t.bundle = {{"uak_public_key", "dWFr"}, {"kid", ""}};
       },
       "stopped"},
      {"no bundle", [](NewDeviceRunTest& t) { t.bundle = core::json::Value(); }, "key_update_needed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    activity = custody::PairingActivity::CLEAR;
    c.arrange(*this);
    make();
    EXPECT_TRUE(controller->start_new(account));
    settle();
    EXPECT_EQ(log->main(), std::vector<std::string>{"failed:" + c.reason});
    EXPECT_EQ(controller->presentation_failure(), c.reason);
    EXPECT_EQ(controller->presentation_state(), "failed");
    EXPECT_TRUE(controller->terminal_presentation());
    // A failed run leaves the controller usable.
    EXPECT_FALSE(controller->invalidated());
    bundle = {{"key_id", "k1"}, {"uak_public_key", "dWFr"}};
  }
}

TEST_F(NewDeviceRunTest, TheIntervalDoublesToFiveSecondsAndAStateChangeResetsIt) {
  FakeCeremony& c = started();
  c.script("advance", {view(PairingPhase::CREATED, 100, kCode)});
  for (int i = 0; i < 4; ++i) tick();
  EXPECT_EQ(timer->intervals, (std::vector<int>{1000, 2000, 4000, 5000, 5000}));
  c.script("advance", {view(PairingPhase::AWAITING_APPROVER, 100, kCode)});
  tick();
  EXPECT_EQ(timer->intervals.back(), 1000);
}

TEST_F(NewDeviceRunTest, CancelEndsTheRunAndDropsItsLateResult) {
  FakeCeremony& c = started();
  c.hold("advance");
  c.script("advance", {view(PairingPhase::COMPARE, 100, std::nullopt, kPrint)});
  ASSERT_TRUE(timer->fire());
  ASSERT_TRUE(wait_until([&] { return c.waiting(); }));
  const std::string before = revocation();
  log->clear();
  controller->cancel();
  EXPECT_TRUE(c.cancel_requested);
  EXPECT_EQ(log->main(), std::vector<std::string>{"state:cancelled"});
  c.release();
  settle();
  EXPECT_EQ(log->main(), std::vector<std::string>{"state:cancelled"});
  EXPECT_EQ(controller->presentation_state(), "cancelled");
  EXPECT_TRUE(controller->invalidated());
  EXPECT_NE(revocation(), before);
  EXPECT_EQ(invalidations, 1);
  // The clean-up job cancels on the relay, then ends it locally.
  const auto calls = c.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()), (std::vector<std::string>{"cancel", "invalidate"}));
  EXPECT_FALSE(controller->start_new(account));
}

TEST_F(NewDeviceRunTest, ABoundaryChangeUnderAnAttemptedAcknowledgementFencesOrInvalidates) {
  struct Case {
    std::string name;
    std::optional<HostCredential> credential;
    bool fenced;
  };
  const std::vector<Case> cases = {
      {"same credentials", HostCredential{1, 7}, true},
      {"other credentials", HostCredential{2, 8}, false},
      {"no credentials", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boundary = 7;
    credential = HostCredential{1, 7};
    acknowledged();
    const std::string before = revocation();
    log->clear();
    boundary = 8;
    credential = c.credential;
    ASSERT_TRUE(timer->fire());
    settle();
    if (c.fenced) {
      EXPECT_EQ(log->main(), std::vector<std::string>{"receipt_fenced"});
      EXPECT_FALSE(timer->active());
      EXPECT_FALSE(controller->invalidated());
      EXPECT_EQ(revocation(), before);
      // Later settles and ticks do nothing more.
      controller->advance();
      EXPECT_EQ(log->count("receipt_fenced"), 1u);
    } else {
      EXPECT_TRUE(log->main().empty());
      EXPECT_TRUE(controller->invalidated());
      EXPECT_NE(revocation(), before);
    }
    controller.reset();
  }
}

TEST_F(NewDeviceRunTest, ABoundaryChangeBeforeAnyAcknowledgementInvalidates) {
  started();
  boundary = 8;
  ASSERT_TRUE(timer->fire());
  settle();
  EXPECT_TRUE(controller->invalidated());
  EXPECT_FALSE(log->has("receipt_fenced"));
  EXPECT_EQ(controller->presentation_state(), "cancelled");
}

TEST_F(NewDeviceRunTest, AnUnconfirmedReceiptIsReconciledAndNeverPostedAgain) {
  FakeCeremony& c = comparing();
  relay->ack_failure = std::make_exception_ptr(net::TransportError(net::TransportFailure::kConnect));
  c.script("confirm", {view(PairingPhase::AWAITING_TRANSFER, 100)});
  controller->confirm(true);
  settle();
  post_ack_on("advance", c);
  c.script("advance", {view(PairingPhase::VERIFYING, 90)});
  log->clear();
  tick();
  EXPECT_TRUE(run_relay()->receipt_unconfirmed());
  EXPECT_EQ(log->main(), (std::vector<std::string>{"state:receipt_reconciliation", "failed:receipt_unconfirmed"}));
  EXPECT_EQ(controller->presentation_state(), "receipt_reconciliation");
  EXPECT_TRUE(log->has("remaining:none"));

  // Leaving does not cancel it; the next steps only read the relay.
  controller->cancel();
  EXPECT_FALSE(controller->invalidated());
  c.script("reconcile_receipt", {view(PairingPhase::VERIFYING, 80)});
  tick();
  tick();
  EXPECT_EQ(c.count("reconcile_receipt"), 2u);
  EXPECT_EQ(c.count("advance"), 2u);
  EXPECT_EQ(log->count("state:receipt_reconciliation"), 1u);
  EXPECT_EQ(relay->acks, 1);
  EXPECT_FALSE(controller->confirm(false).status == ConfirmationStatus::ACCEPTED);
}

TEST_F(NewDeviceRunTest, ARejectionDuringAnInFlightMatchIsQueuedAndWins) {
  FakeCeremony& c = comparing();
  c.hold("confirm");
  c.script("confirm", {view(PairingPhase::AWAITING_TRANSFER, 100)});
  EXPECT_EQ(controller->confirm(true), ConfirmationResult::accepted());
  EXPECT_TRUE(controller->decision_pending());
  ASSERT_TRUE(wait_until([&] { return c.waiting(); }));
  EXPECT_EQ(controller->confirm(false), ConfirmationResult::queued());
  EXPECT_EQ(controller->confirm(true), ConfirmationResult::refused(ConfirmationRefusal::REJECTION_PENDING));
  log->clear();
  c.release();
  settle();
  EXPECT_EQ(log->main(), std::vector<std::string>{"state:cancelled"});
  EXPECT_TRUE(controller->invalidated());
  EXPECT_FALSE(controller->decision_pending());
}

TEST_F(NewDeviceRunTest, AMatchDuringAPollIsQueuedAndAppliedWhenItSettles) {
  FakeCeremony& c = comparing();
  c.hold("advance");
  ASSERT_TRUE(timer->fire());
  ASSERT_TRUE(wait_until([&] { return c.waiting(); }));
  EXPECT_EQ(controller->confirm(true), ConfirmationResult::queued());
  EXPECT_TRUE(log->has("decision:true"));
  c.script("confirm", {view(PairingPhase::AWAITING_TRANSFER, 100)});
  c.release();
  settle();
  EXPECT_EQ(c.count("confirm"), 1u);
  EXPECT_TRUE(log->has("state:awaiting_transfer"));
  EXPECT_FALSE(controller->decision_pending());
}

TEST_F(NewDeviceRunTest, DecisionsOutsideTheComparisonAreRefused) {
  make();
  EXPECT_EQ(controller->confirm(true), ConfirmationResult::refused(ConfirmationRefusal::TERMINAL));
  started();
  EXPECT_EQ(controller->confirm(true), ConfirmationResult::refused(ConfirmationRefusal::NOT_COMPARING));
  EXPECT_EQ(controller->confirm(false), ConfirmationResult::refused(ConfirmationRefusal::NOT_COMPARING));
}

TEST_F(NewDeviceRunTest, AMismatchAtTheComparisonCancels) {
  comparing();
  log->clear();
  EXPECT_EQ(controller->confirm(false), ConfirmationResult::accepted());
  EXPECT_EQ(log->main(), std::vector<std::string>{"state:cancelled"});
  EXPECT_TRUE(controller->invalidated());
}

TEST_F(NewDeviceRunTest, TerminalSnapshotsEndWithTheirStateAndReason) {
  struct Case {
    std::string name;
    PairingView end;
    bool key_moved;
    std::vector<std::string> signals;
    std::string presented;
  };
  const std::vector<Case> cases = {
      {"mismatch", terminal(PairingTerminal::MISMATCH), false, {"state:mismatch", "failed:stopped"}, "stopped"},
      {"mismatch, key moved",
       terminal(PairingTerminal::MISMATCH),
       true,
       {"state:mismatch", "failed:key_changed_elsewhere"},
       "key_changed_elsewhere"},
      {"retired key", terminal(PairingTerminal::KID_RETIRED), false, {"state:failed", "failed:stopped"}, "kid_retired"},
      {"expired", terminal(PairingTerminal::EXPIRED), true, {"state:expired", "failed:expired"}, "expired"},
      {"cancelled by the relay, key moved",
       terminal(PairingTerminal::CANCELLED, true),
       true,
       {"failed:key_changed_elsewhere"},
       "key_changed_elsewhere"},
      {"cancelled by the relay",
       terminal(PairingTerminal::CANCELLED, true),
       false,
       {"state:cancelled", "failed:cancelled"},
       "cancelled"},
      {"params mutated",
       terminal(PairingTerminal::PARAMS_MUTATED),
       false,
       {"state:rejected", "failed:stopped"},
       "stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bundle = {{"key_id", "k1"}, {"uak_public_key", "dWFr"}};
    FakeCeremony& fake = started();
    if (c.key_moved) bundle = {{"key_id", "k2"}, {"uak_public_key", "dWFr"}};
    fake.script("advance", {c.end});
    log->clear();
    tick();
    EXPECT_EQ(log->main(), c.signals);
    EXPECT_EQ(controller->presentation_failure(), c.presented);
    EXPECT_EQ(controller->presentation_state(), "failed");
  }
}

TEST_F(NewDeviceRunTest, ABlockedCeremonyDropsItsSecretsAndStops) {
  FakeCeremony& c = started();
  c.blocked_flag = true;
  c.script("advance", {view(PairingPhase::AWAITING_APPROVER, 100)});
  log->clear();
  tick();
  EXPECT_EQ(log->main(), std::vector<std::string>{"failed:stopped"});
  EXPECT_EQ(c.count("release_transient"), 1u);
}

TEST_F(NewDeviceRunTest, TheCountdownNeverRisesAndRepeatsNothing) {
  FakeCeremony& c = started();
  EXPECT_EQ(log->entries.front(), "remaining:120");
  c.script("advance", {view(PairingPhase::CREATED, 120, kCode), view(PairingPhase::CREATED, 100, kCode),
                       view(PairingPhase::CREATED, 100, kCode)});
  monotonic = 1010;
  tick();  // the relay says more time than before: the earlier expiry holds
  monotonic = 1030;
  tick();
  tick();  // the same second again
  std::vector<std::string> shown;
  for (const auto& e : log->entries) {
    if (e.rfind("remaining:", 0) == 0) shown.push_back(e);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"remaining:120", "remaining:110", "remaining:90"}));
}

TEST_F(NewDeviceRunTest, TheInstallIsHandedToTheHostOnce) {
  struct Case {
    std::string name;
    bool accepted;
    bool raises;
    bool baseline;
    bool signal;
  };
  const std::vector<Case> cases = {
      {"accepted", true, false, true, true},
      {"refused", false, false, false, true},
      {"raising", true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_accepted = c.accepted;
    install_raises = c.raises;
    installs_handed = 0;
    FakeCeremony& fake = acknowledged();
    const auto sid = *fake.session_id();
    fake.script("advance", {view(PairingPhase::INSTALLED, 0)});
    tick();
    settle();
    EXPECT_EQ(installs_handed, 1);
    EXPECT_EQ(np::baseline_queued(*store(), account, sid), c.baseline);
    EXPECT_EQ(log->has("installed"), c.signal);
    EXPECT_EQ(relay->acks.load(), 1);
    relay->acks = 0;
  }
}

TEST_F(NewDeviceRunTest, PresentationBeforeAndDuringARun) {
  make();
  EXPECT_EQ(controller->presentation_failure(), "stopped");
  EXPECT_EQ(controller->presentation_state(), std::nullopt);
  started();
  EXPECT_EQ(controller->presentation_failure(), std::nullopt);
  EXPECT_EQ(controller->presentation_state(), "created");
}

TEST_F(NewDeviceRunTest, TheInstallationPermissionFollowsTheController) {
  FakeCeremony& c = started();
  EXPECT_TRUE(c.installation_allowed());
  cleanup = true;
  EXPECT_FALSE(c.installation_allowed());
  cleanup = false;
  np::revoke_account(*store(), account);
  EXPECT_FALSE(c.installation_allowed());
}

}  // namespace
}  // namespace elvarin::ui::testing
