// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <variant>

#include "pairing/approver/approver_store_fixtures.h"
#include "pairing/controller/markers.h"
#include "pairing/store/pairing_store_fixtures.h"
#include "ui/pairing/approver_fixtures.h"
#include "ui/pairing/pairing_controller_resume_queue.h"
#include "ui/pairing/pairing_controller_resume_scan.h"

namespace elvarin::ui::pairing_testing {
namespace {

using np::ApproverState;
using np::ApproverUpdate;
using np::RowPhase;

PairingResumeEntry entry(std::string role, std::string session = kSession, std::int64_t boundary = kBoundary) {
  return {kAccount, std::move(role), std::move(session), boundary};
}

// ---- The scheduler's rules ----

TEST(ResumeSchedulerTest, PendingEntriesRunCancellationsFirstThenNewDeviceThenApprover) {
  resume::Scheduler scheduler;
  scheduler.parked_once.insert(resume::key_of(entry("a", "parked")));
  scheduler.in_flight.insert(resume::key_of(entry("n", "running")));
  resume::add_candidates(scheduler, {entry("a", "a1"), entry("n", "n1"), entry("cancel", "c1"), entry("a", "parked"),
                                     entry("n", "running"), entry("n", "n2"), entry("cancel", "c2")});
  // The same key again, from another boundary's scan, is not added twice.
  resume::add_candidates(scheduler, {entry("n", "n1", kBoundary + 1)});
  std::vector<std::string> order;
  for (const PairingResumeEntry& e : scheduler.pending) order.push_back(e.role + ":" + e.session_id);
  EXPECT_EQ(order, (std::vector<std::string>{"cancel:c1", "cancel:c2", "n:n1", "n:n2", "a:a1"}));
}

TEST(ResumeSchedulerTest, ARetriedKeyBacksOffFrom30To300Seconds) {
  resume::Scheduler scheduler;
  const PairingResumeEntry key = resume::key_of(entry("a"));
  double now = 100;
  std::vector<double> delays;
  for (int i = 0; i < 7; ++i) {
    scheduler.in_flight.insert(key);
    const resume::Completion done = resume::complete(scheduler, key, true, now);
    ASSERT_TRUE(done.retry_after);
    EXPECT_FALSE(done.drain_soon);
    delays.push_back(*done.retry_after);
    EXPECT_TRUE(resume::parked_until_later(scheduler, key, now + *done.retry_after - 0.5));
    EXPECT_FALSE(resume::parked_until_later(scheduler, key, now + *done.retry_after));
    now += *done.retry_after;
  }
  EXPECT_EQ(delays, (std::vector<double>{30, 60, 120, 240, 300, 300, 300}));
  // A key not in flight changes nothing; none drains on the next turn.
  EXPECT_EQ(resume::complete(scheduler, key, true, now).retry_after, std::nullopt);
  EXPECT_TRUE(resume::complete(scheduler, std::nullopt, false, now).drain_soon);
  resume::forget_parking(scheduler, key);
  EXPECT_FALSE(resume::parked_until_later(scheduler, key, now));
}

TEST(ResumeSchedulerTest, AScanDuringADrainIsDeferredAndScansDuringAScanGiveOneRescan) {
  resume::Scheduler scheduler;
  ASSERT_EQ(resume::admit_scan(scheduler, kAccount), resume::ScanAdmission::ADMITTED);
  EXPECT_EQ(resume::admit_scan(scheduler, kAccount), resume::ScanAdmission::RESCAN);
  EXPECT_EQ(resume::admit_scan(scheduler, kAccount), resume::ScanAdmission::RESCAN);
  // No drain while a scan is not idle.
  EXPECT_FALSE(resume::begin_drain(scheduler));
  scheduler.scan_state = "idle";
  EXPECT_TRUE(std::exchange(scheduler.rescan, false));
  ASSERT_TRUE(resume::begin_drain(scheduler));
  EXPECT_FALSE(resume::begin_drain(scheduler));
  resume::add_candidates(scheduler, {entry("n")});
  EXPECT_EQ(resume::admit_scan(scheduler, kAccount), resume::ScanAdmission::DEFERRED);
  EXPECT_EQ(resume::admit_scan(scheduler, kAccount), resume::ScanAdmission::DEFERRED);
  // The deferred scan goes first: the drain reserves nothing more.
  EXPECT_FALSE(resume::reserve(scheduler, entry("n")));
  EXPECT_EQ(scheduler.pending.size(), 1u);
  EXPECT_EQ(resume::end_drain(scheduler), kAccount);
  EXPECT_EQ(resume::end_drain(scheduler), std::nullopt);
  EXPECT_TRUE(resume::reserve(scheduler, entry("n")));
  EXPECT_TRUE(scheduler.pending.empty());
}

TEST(ResumeSchedulerTest, AParkedRunIsNeverResumedAgainAndIsNoLongerBusy) {
  resume::Scheduler scheduler;
  EXPECT_FALSE(resume::busy(scheduler));
  resume::add_candidates(scheduler, {entry("a")});
  EXPECT_TRUE(resume::busy(scheduler));
  ASSERT_TRUE(resume::reserve(scheduler, entry("a")));
  scheduler.in_flight.insert(resume::key_of(entry("a")));
  scheduler.active_resume_key = resume::key_of(entry("a"));
  resume::add_candidates(scheduler, {entry("a", kSession, kBoundary + 1)});
  EXPECT_TRUE(scheduler.pending.empty());
  resume::park_active(scheduler);
  EXPECT_TRUE(resume::complete(scheduler, resume::key_of(entry("a")), false, 0).drain_soon);
  resume::add_candidates(scheduler, {entry("a")});
  EXPECT_TRUE(scheduler.pending.empty());
  // Parked for good, it is no work of this controller's: what it left in
  // the stores answers for it, or readiness would stay busy until quit.
  EXPECT_FALSE(resume::busy(scheduler));
  resume::clear(scheduler);
  EXPECT_TRUE(scheduler.in_flight.empty());
}

// ---- What the scan makes of the new device's sessions ----

class NewDeviceScanTest : public ::testing::Test {
 public:
  struct Stored {
    RowPhase phase = RowPhase::COMPARE;
    std::int64_t ack_attempts = 0;
    bool committed = false;
    std::optional<std::string_view> marker = np::kSingleAttemptTag;
    double deadline = 600;  // seconds after now
    double created = 0;
  };

  std::shared_ptr<np::PairingSessionSecrets> store() {
    if (!store_) {
      np::PairingSessionSecrets::Options options;
      options.pairing_root = temp_.path() / root_ / "pairing";
      options.wall_clock = [this] { return wall_; };
      options.monotonic_clock = [this] { return monotonic_; };
      store_ = std::make_shared<np::PairingSessionSecrets>(std::make_shared<test_support::FaultVault>(), options);
    }
    return store_;
  }
  void put(const std::string& session, const Stored& s) {
    np::PairingSessionRecordFields fields = np::testing::record_fields(session, kAccount);
    fields.phase = s.phase;
    fields.deadline_wall = wall_ + s.deadline;
    fields.deadline_monotonic = monotonic_ + s.deadline;
    np::PairingCatalogueRow row = store()->save(np::PairingSessionRecord::make(std::move(fields)));
    row.ack_attempt_count = s.ack_attempts;
    row.created_at = wall_ + s.created;
    if (s.committed) row.committed_at = wall_;
    store()->write_row(row);
    if (s.marker) np::mark_controller_owned(*store(), kAccount, session);
    if (s.marker == np::kBaselineQueuedTag) np::mark_baseline_queued(*store(), kAccount, session);
  }
  NewDeviceScan scan() {
    ended_.clear();
    return scan_new_device_sessions(store(), kAccount, [this](const std::string& s) { ended_.push_back(s); });
  }

  test_support::TempDir temp_;
  std::string root_ = "case-0";
  int cases_ = 0;
  double wall_ = np::testing::kNow;
  double monotonic_ = np::testing::kMonotonicNow;
  std::shared_ptr<np::PairingSessionSecrets> store_;
  std::vector<std::string> ended_;
};

TEST_F(NewDeviceScanTest, EachStoredSessionIsCancelledEndedResumedOrLeftAlone) {
  struct Case {
    std::string name;
    Stored stored;
    std::string outcome;  // "cancel", "ended", "resume" or "left"
  };
  const std::vector<Case> cases = {
      {"live comparison", {RowPhase::COMPARE}, "cancel"},
      {"live, not ours", {RowPhase::AWAITING_APPROVER, 0, false, std::nullopt}, "cancel"},
      {"expired comparison", {RowPhase::COMPARE, 0, false, np::kSingleAttemptTag, -5}, "ended"},
      {"acknowledgement attempted", {RowPhase::VERIFYING, 1}, "resume"},
      {"verifying before any attempt", {RowPhase::VERIFYING}, "resume"},
      {"attempted, no marker", {RowPhase::VERIFYING, 1, false, std::nullopt}, "left"},
      {"installed, baseline not handed over", {RowPhase::INSTALLED, 1, true}, "resume"},
      {"installed, baseline queued", {RowPhase::INSTALLED, 1, true, np::kBaselineQueuedTag}, "left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.reset();
    root_ = "case-" + std::to_string(++cases_);
    put(kSession, c.stored);
    const NewDeviceScan found = scan();
    std::string outcome = "left";
    if (!found.cancellations.empty()) outcome = "cancel";
    if (!found.candidates.empty()) outcome = "resume";
    if (!ended_.empty()) outcome = "ended";
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_LE(found.cancellations.size() + found.candidates.size() + ended_.size(), 1u);
  }
}

TEST_F(NewDeviceScanTest, ARevokedSessionEndsLocallyAndACommittedRevokedOneIsSkipped) {
  put(kSession, {RowPhase::VERIFYING, 1});
  put(custody::kOtherSession, {RowPhase::INSTALLED, 1, true});
  np::revoke_account(*store(), kAccount);
  const NewDeviceScan found = scan();
  EXPECT_TRUE(found.candidates.empty());
  EXPECT_TRUE(found.cancellations.empty());
  EXPECT_EQ(ended_, std::vector<std::string>{kSession});
}

TEST_F(NewDeviceScanTest, CommittedSessionsComeFirstThenTheOldest) {
  const std::string older = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a10";
  const std::string newer = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a11";
  const std::string committed = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a12";
  put(newer, {RowPhase::VERIFYING, 1, false, np::kSingleAttemptTag, 600, 20});
  put(committed, {RowPhase::INSTALLED, 1, true, np::kSingleAttemptTag, 600, 30});
  put(older, {RowPhase::VERIFYING, 1, false, np::kSingleAttemptTag, 600, 10});
  EXPECT_EQ(scan().candidates, (std::vector<std::string>{committed, older, newer}));
}

// ---- The controller's start-up resume ----

class ResumeTest : public ApproverControllerTest {
 public:
  // Reconciles while another custody operation takes the account right
  // after the scan; answers that operation's lease (none: it failed).
  std::optional<custody::LeaseToken> reconcile_under_another_lease() {
    std::optional<custody::LeaseToken> held;
    const QMetaObject::Connection taking = QObject::connect(
        &controller(), &PairingController::scan_delivered, &controller(),
        [&](auto&&...) {
          if (!held) held = guard_.acquire(kAccount, "restoration");
        },
        Qt::DirectConnection);
    const bool reconciled = reconcile();
    QObject::disconnect(taking);
    if (!reconciled) return std::nullopt;
    return held;
  }
  // A's store as a crash left it: a comparison and a posted transfer.
  void store_approver_rows() {
    np::ApproverSecrets& store = *approver_store();
    store.save(std::nullopt, np::testing::approver_row(ApproverState::DISCOVERED, kSession, kAccount));
    store.save(ApproverState::DISCOVERED, np::testing::compare_row(kSession, kAccount));
    store.save(std::nullopt, np::testing::approver_row(ApproverState::DISCOVERED, posted_, kAccount));
    store.save(ApproverState::DISCOVERED, np::testing::compare_row(posted_, kAccount));
    store.save(ApproverState::COMPARE, np::testing::posted_row(posted_, kAccount));
  }
  static ApproverUpdate resumed(const std::string& operation, std::int64_t) {
    if (operation.rfind("resume:", 0) == 0 && operation != "resume:" + posted_) {
      ApproverUpdate ended = update_at(ApproverState::CANCELLED, std::nullopt);
      ended.terminal_reason = "no_continuity";
      return ended;
    }
    ApproverUpdate waiting = update_at(ApproverState::POSTED, 3600);
    waiting.condition = "missing_ack";
    waiting.disposition = np::ApproverDisposition::REFUSE_AND_RETAIN;
    waiting.retry_after = 5.0;
    return waiting;
  }
  bool reconcile() {
    const bool asked = controller().resume_after_reconcile(kAccount);
    settle();
    QTest::qWait(5);
    settle();
    return asked;
  }
  std::vector<std::string> all_calls() {
    std::vector<std::string> calls;
    for (std::size_t i = 0; i < approver_ceremonies(); ++i)
      for (const std::string& call : ceremony(i).calls()) calls.push_back(call);
    return calls;
  }

  static inline const std::string posted_ = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a05";
};

TEST_F(ResumeTest, AfterARestartAComparisonEndsAndAPostedTransferIsReconciled) {
  store_approver_rows();
  on_ceremony = [](FakeApproverCeremony& made) { made.answer(&ResumeTest::resumed); };
  ASSERT_TRUE(reconcile());
  wait_until([this] { return approver_ceremonies() == 2; });
  settle();
  ASSERT_EQ(approver_ceremonies(), 2u);
  // One run at a time, in the store's order.
  EXPECT_EQ(ceremony(0).calls(), std::vector<std::string>{"resume:" + kSession});
  EXPECT_EQ(ceremony(1).calls(), std::vector<std::string>{"resume:" + posted_});
  EXPECT_TRUE(log().contains("failed=no_continuity"));
  EXPECT_TRUE(log().contains("state_changed=posted"));
  EXPECT_TRUE(controller().approver_busy());
  EXPECT_EQ(pacing().started.back(), 5000ms);
  tick();
  EXPECT_EQ(ceremony(1).calls().back(), "reconcile");
  EXPECT_FALSE(controller().invalidated());
}

TEST_F(ResumeTest, AnUnreadableRowACrashLeftEndsAtTheScanWithItsTombstone) {
  np::ApproverSecrets& store = *approver_store();
  store.save(std::nullopt, np::testing::approver_row(ApproverState::DISCOVERED, posted_, kAccount));
  store.save(ApproverState::DISCOVERED, np::testing::compare_row(posted_, kAccount));
  store.save(ApproverState::COMPARE, np::testing::posted_row(posted_, kAccount));
  // The container no longer matches its entry: the row reads as uncertain.
  const std::filesystem::path container =
      temp_.path() / "Elvarin.Custody" / "pairing-approver" / kAccount / (posted_ + ".bin");
  { std::ofstream(container, std::ios::binary | std::ios::trunc) << "damaged"; }
  ASSERT_TRUE(std::holds_alternative<np::ApproverUncertain>(store.rows(kAccount).at(0)));
  ASSERT_TRUE(readiness().busy);

  ASSERT_TRUE(reconcile());
  EXPECT_EQ(approver_ceremonies(), 0u);
  EXPECT_TRUE(store.rows(kAccount).empty());
  // It may have sent the key: its receipt evidence stays.
  const std::vector<np::ApproverTombstone> tombstones = store.tombstones(kAccount);
  ASSERT_EQ(tombstones.size(), 1u);
  EXPECT_EQ(tombstones[0].session_id, posted_);
  EXPECT_FALSE(readiness().busy);
}

TEST_F(ResumeTest, ARunNobodyWatchesIsParkedAndNotResumedAgain) {
  store_approver_rows();
  on_ceremony = [](FakeApproverCeremony& made) { made.answer(&ResumeTest::resumed); };
  ASSERT_TRUE(reconcile());
  wait_until([this] { return approver_ceremonies() == 2; });
  settle();
  ASSERT_TRUE(controller().approver_busy());
  // A minute later the next settled step parks it.
  monotonic_ = monotonic_ + 61;
  tick();
  EXPECT_FALSE(controller().approver_busy());
  EXPECT_FALSE(controller().invalidated());
  EXPECT_EQ(np::testing::posted_row(posted_, kAccount).phase,
            std::get<np::ApproverRow>(approver_store()->rows(kAccount).back()).phase);
  EXPECT_TRUE(readiness().busy);
  // A later scan finds it again, but this controller leaves it (the fake
  // left the comparison's row as it was, so that one comes back).
  ASSERT_TRUE(reconcile());
  const std::vector<std::string> calls = all_calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "resume:" + posted_), 1);
}

TEST_F(ResumeTest, ARunThatCouldOnlyWaitForThePersonIsParkedAtOnce) {
  store_approver_rows();
  on_ceremony = [](FakeApproverCeremony& made) {
    made.answer([](const std::string& operation, std::int64_t attempt) {
      ApproverUpdate update = ResumeTest::resumed(operation, attempt);
      update.reauthentication_required = update.state == ApproverState::POSTED;
      return update;
    });
  };
  ASSERT_TRUE(reconcile());
  wait_until([this] { return approver_ceremonies() == 2; });
  settle();
  EXPECT_FALSE(controller().approver_busy());
  EXPECT_FALSE(log().contains("state_changed=posted"));
  EXPECT_FALSE(controller().invalidated());
}

TEST_F(ResumeTest, AHeldLeaseRetriesTheEntryAfter30Then60Then120Seconds) {
  store_approver_rows();
  on_ceremony = [](FakeApproverCeremony& made) { made.answer(&ResumeTest::resumed); };
  // Another custody operation takes the account right after the scan.
  const std::optional<custody::LeaseToken> held = reconcile_under_another_lease();
  ASSERT_TRUE(held);
  EXPECT_EQ(approver_ceremonies(), 0u);
  ASSERT_GE(timers_.size(), 2u);
  FakeTimer& wake = *timers_.at(1);
  for (const double delay : {30.0, 60.0, 120.0}) {
    SCOPED_TRACE(delay);
    ASSERT_TRUE(wake.active());
    EXPECT_EQ(wake.started.back(), std::chrono::milliseconds(static_cast<int>(delay * 1000) + 1));
    // Not before it is due.
    monotonic_ = monotonic_ + delay - 1;
    controller().advance();
    wake.fire();
    settle();
    monotonic_ = monotonic_ + 1;
    wake.fire();
    settle();
  }
  guard_.release(kAccount, *held);
  monotonic_ = monotonic_ + 240;
  wake.fire();
  settle();
  wait_until([this] { return approver_ceremonies() == 2; });
  settle();
  EXPECT_EQ(approver_ceremonies(), 2u);
  EXPECT_TRUE(log().contains("state_changed=posted"));
}

TEST_F(ResumeTest, TheFirstScanRunsOnTheReconciliationThread) {
  store_approver_rows();
  on_ceremony = [](FakeApproverCeremony& made) { made.answer(&ResumeTest::resumed); };
  controller();
  bool asked = false;
  std::thread reconciliation([&] { asked = controller_->resume_after_reconcile(kAccount); });
  reconciliation.join();
  EXPECT_TRUE(asked);
  wait_until([this] { return approver_ceremonies() == 2; });
  settle();
  EXPECT_EQ(approver_ceremonies(), 2u);
}

TEST_F(ResumeTest, StaleNewDeviceSessionsAreCancelledOnTheRelayOnceOrEndedLocally) {
  const auto put = [this](const std::string& session, double deadline) {
    np::PairingSessionRecordFields fields = np::testing::record_fields(session, kAccount);
    fields.phase = RowPhase::COMPARE;
    fields.deadline_wall = wall_ + deadline;
    fields.deadline_monotonic = monotonic_ + deadline;
    new_device_store()->save(np::PairingSessionRecord::make(std::move(fields)));
    np::mark_controller_owned(*new_device_store(), kAccount, session);
  };
  put(kSession, 600);
  put(custody::kOtherSession, -5);
  ASSERT_TRUE(reconcile());
  wait_until([this] { return new_device_made().size() == 2; });
  settle();
  const auto made = new_device_made();
  ASSERT_EQ(made.size(), 2u);
  std::vector<std::string> calls;
  for (const auto& ceremony : made)
    for (const std::string& call : ceremony->calls()) calls.push_back(call);
  // The expired one during the scan, without the relay; the live one after.
  EXPECT_EQ(made.at(0)->calls(), (std::vector<std::string>{"resume:" + custody::kOtherSession, "invalidate"}));
  EXPECT_EQ(made.at(1)->calls(), (std::vector<std::string>{"resume:" + kSession, "cancel", "invalidate"}));
  std::size_t deletions = 0;
  for (const auto& sent : transport_->sent) deletions += sent.method == "DELETE" ? 1 : 0;
  EXPECT_EQ(deletions, 1u);
  EXPECT_EQ(transport_->sent.size(), 1u);
  EXPECT_EQ(transport_->sent.front().path, "/v1/pairing/sessions/" + kSession);
}

TEST_F(ResumeTest, AFailedScanHoldsTheQueueUntilAScanSucceeds) {
  store_approver_rows();
  on_ceremony = [](FakeApproverCeremony& made) { made.answer(&ResumeTest::resumed); };
  // The entries wait behind another custody operation.
  const std::optional<custody::LeaseToken> held = reconcile_under_another_lease();
  ASSERT_TRUE(held);
  guard_.release(kAccount, *held);
  // The next scan cannot read A's store.
  vault_->fail_reads(std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
  ASSERT_TRUE(reconcile());
  vault_->fail_reads(nullptr);
  monotonic_ = monotonic_ + 31;
  timers_.at(1)->fire();
  settle();
  EXPECT_EQ(approver_ceremonies(), 0u);
  // A good scan of the same account and boundary lets the queue go.
  ASSERT_TRUE(reconcile());
  wait_until([this] { return approver_ceremonies() == 2; });
  EXPECT_EQ(approver_ceremonies(), 2u);
}

TEST_F(ResumeTest, ARetiredControllerScansNothing) {
  ASSERT_TRUE(controller().retire_composition());
  EXPECT_FALSE(controller().resume_after_reconcile(kAccount));
}

}  // namespace
}  // namespace elvarin::ui::pairing_testing
