// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/discovery/pending_pairing_coordinator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pairing/discovery/discovery_fixtures.h"
#include "pairing/relay/relay_errors.h"

namespace elvarin::pairing {
namespace {

using core::json::Value;
using testing::listing;
using testing::row;
using testing::ScriptedTransport;

// Drives the coordinator through whole polling and deny runs on a clock the tests move by hand.
// Scripted answers are queued on transport_ in the order the requests will take them; harness_
// then fires wakes, runs worker jobs and hands the results back as deliveries. The tests check the
// requests sent, the time to the next wake and what reached the two callbacks. advance() carries a
// cycle through, while fire_due(), jobs and deliveries let a test stop between its steps. Loops
// over cases drop the coordinator before they replace the transport and the port, because it is
// built around one port.
const std::string kA = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a10";
const std::string kB = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a11";
const std::string kC = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a12";
const std::string kD = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a13";

// Member order matters here: port_ is initialised from transport_, and coordinator_ comes last so
// that it is destroyed first, while the harness and the vectors its callbacks write to still
// exist.
class CoordinatorTest : public ::testing::Test {
 protected:
  // Builds on first use, so a test can replace port_ or set the harness up beforehand. After
  // coordinator_.reset() the next call builds a new one around whatever port_ then holds.
  PendingPairingCoordinator& coordinator() {
    if (!coordinator_) {
      coordinator_ = std::make_unique<PendingPairingCoordinator>(
          testing::kDiscoveryAccount, harness_.ports(port_), [this](bool pending) { published_.push_back(pending); },
          [this](const DenyOutcome& outcome) { outcomes_.push_back(outcome); });
    }
    return *coordinator_;
  }
  // Foreground and unlocked, with every job of the first list settled.
  void expose() {
    coordinator().update(true, false);
    // Advancing to the present moment runs what is already due without moving the clock, so the
    // first list happens at 1000 and later times count from there.
    harness_.advance(harness_.now);
  }
  std::size_t sent(const std::string& method) const {
    std::size_t count = 0;
    for (const auto& request : transport_->sent) count += request.method == method ? 1 : 0;
    return count;
  }
  // Seconds from the harness clock to the armed wake. Without a wake it gives -1, which no
  // expected delay equals, so a missing timer fails the comparison.
  double armed_in() const {
    const auto wake = harness_.armed();
    return wake ? wake->due - harness_.now : -1;
  }

  std::shared_ptr<testing::QueueTransport> transport_ = std::make_shared<testing::QueueTransport>();
  std::shared_ptr<testing::ScriptedClientPort> port_ = std::make_shared<testing::ScriptedClientPort>(transport_);
  testing::DiscoveryHarness harness_;
  std::vector<bool> published_;
  std::vector<DenyOutcome> outcomes_;
  std::unique_ptr<PendingPairingCoordinator> coordinator_;
};

TEST_F(CoordinatorTest, StartsDormantAndListsAtOnceWhenExposedThenEveryJitteredInterval) {
  transport_->then(ScriptedTransport::body(listing({row(kA)})));
  transport_->then(ScriptedTransport::body(listing({row(kA)})));
  coordinator();
  // Building the coordinator must neither send nor arm anything; only exposure starts the
  // schedule.
  EXPECT_TRUE(transport_->sent.empty());
  EXPECT_FALSE(harness_.armed());
  expose();
  EXPECT_EQ(sent("GET"), 1u);
  EXPECT_EQ(transport_->sent.at(0).path, "/v1/pairing/sessions");
  EXPECT_TRUE(transport_->sent.at(0).options.allow_refresh);
  // 7 is the fence the scripted port starts with, and the list request has to carry it.
  EXPECT_EQ(transport_->sent.at(0).options.credential_boundary, std::optional<std::uint64_t>(7));
  EXPECT_EQ(published_, std::vector<bool>{true});
  EXPECT_TRUE(coordinator().has_pending());
  EXPECT_DOUBLE_EQ(armed_in(), 75.0);
  // The first list ran at 1000 and armed a wake 75 seconds on, so 1074 is one second too early and
  // 1075 is exactly due.
  harness_.advance(1074.0);
  EXPECT_EQ(sent("GET"), 1u);
  harness_.advance(1075.0);
  EXPECT_EQ(sent("GET"), 2u);
  // The second list finds the same row, so the pending state stays true and the callback is not
  // called again.
  EXPECT_EQ(published_, std::vector<bool>{true}) << "published only on a change";
  EXPECT_EQ(harness_.readiness_asked.size(), 4u) << "admission before and after each list";
}

TEST_F(CoordinatorTest, OnlyLiveCreatedRowsOfTheAccountCountAsWaiting) {
  struct Case {
    std::string what;
    Value rows;
    bool pending;
  };
  // This row keeps its created state, so only its expiry time can rule it out.
  auto expired = row(kA);
  expired["expires_at"] = "2026-01-02T02:59:59Z";
  auto foreign = row(kA);
  foreign["account_id"] = testing::kForeignAccount;
  const std::vector<Case> cases = {
      {"created", listing({row(kA)}), true},
      {"expired by the wall clock", listing({expired}), false},
      {"another account", listing({foreign}), false},
      {"joined", listing({row(kA, "approver_joined")}), false},
      {"opened and transferred", listing({row(kA, "opened"), row(kB, "transferred")}), false},
      {"nothing", listing({}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The old coordinator goes first, since it still holds the ports made from the previous port_.
    // expose() then builds the next one on the new transport.
    coordinator_.reset();
    published_.clear();
    transport_ = std::make_shared<testing::QueueTransport>();
    port_ = std::make_shared<testing::ScriptedClientPort>(transport_);
    transport_->then(ScriptedTransport::body(c.rows));
    expose();
    EXPECT_EQ(coordinator().has_pending(), c.pending);
  }
}

// Setting aside applies to the requests known at that moment. The list at 1075 brings back only
// kA, so the banner stays hidden; the one at 1150 adds kB, which was never set aside, and the
// banner returns.
TEST_F(CoordinatorTest, NotNowHidesTheBannerUntilANewRequestWaits) {
  transport_->then(ScriptedTransport::body(listing({row(kA)})));
  transport_->then(ScriptedTransport::body(listing({row(kA)})));
  transport_->then(ScriptedTransport::body(listing({row(kA), row(kB)})));
  expose();
  coordinator().not_now();
  EXPECT_FALSE(coordinator().has_pending());
  harness_.advance(1075.0);
  EXPECT_FALSE(coordinator().has_pending());
  harness_.advance(1150.0);
  EXPECT_TRUE(coordinator().has_pending());
  EXPECT_EQ(published_, (std::vector<bool>{true, false, true}));

  // A fence change forgets what was set aside.
  coordinator().not_now();
  transport_->then(ScriptedTransport::body(listing({row(kA), row(kB)})));
  port_->move_fence();
  // The account is the same as before, but the call makes the coordinator adopt the moved fence.
  // The next list holds the same two rows that were just set aside, so a pending state can only
  // mean that the set-aside ids were dropped.
  coordinator().set_account(testing::kDiscoveryAccount);
  harness_.advance(1225.0);
  EXPECT_TRUE(coordinator().has_pending());
}

// Each advance lands exactly on the wake the last failure armed: 1000 + 180 = 1180, 1180 + 360 =
// 1540, 1540 + 600 = 2140. The fourth failure waits 600 again instead of growing further.
TEST_F(CoordinatorTest, FailuresBackOffAndAreHeldAtTheLongestWait) {
  for (int i = 0; i < 4; ++i) transport_->then(ScriptedTransport::refusal("internal", 500));
  expose();
  EXPECT_DOUBLE_EQ(armed_in(), 180.0);
  harness_.advance(1180.0);
  EXPECT_DOUBLE_EQ(armed_in(), 360.0);
  harness_.advance(1540.0);
  EXPECT_DOUBLE_EQ(armed_in(), 600.0);
  harness_.advance(2140.0);
  EXPECT_DOUBLE_EQ(armed_in(), 600.0) << "held at its longest";
}

TEST_F(CoordinatorTest, ASuccessAfterFailuresListsOnTheRegularSchedule) {
  transport_->then(ScriptedTransport::refusal("internal", 500));
  transport_->then(ScriptedTransport::refusal("internal", 500));
  transport_->then(ScriptedTransport::body(listing({})));
  expose();
  harness_.advance(1180.0);
  harness_.advance(1540.0);
  // Two failures came before this success, yet the wait is the regular 75 and not a step of the
  // backoff.
  EXPECT_DOUBLE_EQ(armed_in(), 75.0);
  transport_->then(ScriptedTransport::refusal("internal", 500));
  harness_.advance(1615.0);
  // With the two earlier failures still counted, this one would be the third and wait 600. A wait
  // of 180 shows it is counted as the first.
  EXPECT_DOUBLE_EQ(armed_in(), 180.0) << "the count started again";
}

// A refused list has two separate effects: it moves the next list and it opens a window in which
// deny_all is turned away. The 503 shows them apart: its hint of 30 sets the window to 30, but the
// next list still waits the regular 75. The hint of a day is not followed for either.
TEST_F(CoordinatorTest, AThrottlingRelayNeverSilencesDiscoveryForADay) {
  struct Case {
    std::string what;
    ScriptedTransport::Answer answer;
    double next_list_in;
    double deny_refused_for;
  };
  const std::vector<Case> cases = {
      {"429 without a hint", ScriptedTransport::refusal("pairing_rate_limited", 429), 180, 60},
      {"429 with a hint of a day", ScriptedTransport::refusal("pairing_rate_limited", 429, 86400.0), 180, 60},
      {"503 with a hint of 30", ScriptedTransport::refusal("pairing_relay_unavailable", 503, 30.0), 75, 30},
      {"429 with a negative hint", ScriptedTransport::refusal("pairing_rate_limited", 429, -3.0), 75, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    coordinator_.reset();
    outcomes_.clear();
    // The previous case left the clock near the end of its window, so it goes back to 1000 for the
    // sums below to hold.
    harness_.now = 1000.0;
    transport_ = std::make_shared<testing::QueueTransport>();
    port_ = std::make_shared<testing::ScriptedClientPort>(transport_);
    transport_->then(c.answer);
    expose();
    EXPECT_DOUBLE_EQ(armed_in(), c.next_list_in) << "a parked retry has its timer";
    // Half a second before the window ends, for example 1000 + 60 - 0.5 = 1059.5, which is the
    // last moment the test expects a refusal.
    harness_.now = 1000.0 + c.deny_refused_for - 0.5;
    coordinator().deny_all();
    // No settle() is needed: a blocked deny reports its outcome within the call. The GET count
    // stays at the one list from expose(), so the refusal costs no request.
    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_TRUE(outcomes_[0].blocked_by_retry_after);
    EXPECT_EQ(sent("GET"), 1u);
  }
}

// A 401 leaves no wake armed, so time alone cannot bring polling back; even at 5000 there is still
// one GET. Moving the fence and setting the account again, even the same one, is what restarts it.
TEST_F(CoordinatorTest, AnUnauthorizedListStopsPollingUntilTheFenceMoves) {
  transport_->then(ScriptedTransport::refusal("unauthorized", 401));
  expose();
  EXPECT_FALSE(harness_.armed());
  harness_.advance(5000.0);
  EXPECT_EQ(sent("GET"), 1u);
  transport_->then(ScriptedTransport::body(listing({row(kA)})));
  port_->move_fence();
  coordinator().set_account(testing::kDiscoveryAccount);
  harness_.settle();
  // The clock already stands at 5000, so this only runs the wake that is due at once.
  harness_.advance(5000.0);
  EXPECT_EQ(sent("GET"), 2u);
  EXPECT_TRUE(coordinator().has_pending());
}

// Admission is asked before the request goes out, so the queued answer must stay unused in each
// case. The refusal is not treated as a failure: the wait stays 75 rather than 180, and a device
// that becomes ready is picked up at the next regular list.
TEST_F(CoordinatorTest, ADeviceThatMayNotApproveListsNothingAndShowsNothing) {
  struct Case {
    std::string what;
    PairingReadiness readiness;
    bool raises;
  };
  const std::vector<Case> cases = {
      {"busy", {PairingEligibility::ELIGIBLE, true}, false},
      {"no custody", {PairingEligibility::UNAVAILABLE, false}, false},
      {"cannot confirm", {PairingEligibility::CANNOT_CONFIRM, false}, false},
      {"a raising readiness", {PairingEligibility::ELIGIBLE, false}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    coordinator_.reset();
    transport_ = std::make_shared<testing::QueueTransport>();
    port_ = std::make_shared<testing::ScriptedClientPort>(transport_);
    transport_->then(ScriptedTransport::body(listing({row(kA)})));
    harness_.readiness = c.readiness;
    harness_.readiness_failure = c.raises;
    expose();
    EXPECT_TRUE(transport_->sent.empty());
    EXPECT_FALSE(coordinator().has_pending());
    EXPECT_DOUBLE_EQ(armed_in(), 75.0) << "the regular schedule goes on";
  }
}

TEST_F(CoordinatorTest, ASettlementUnderAnOldAccountIsNeverApplied) {
  transport_->then(ScriptedTransport::body(listing({row(kA)})));
  expose();
  transport_->then(ScriptedTransport::body(listing({row(kA)})));
  harness_.advance(1075.0);
  ASSERT_TRUE(coordinator().has_pending());
  published_.clear();
  // The next list runs, but the account changes before its answer lands.
  harness_.now = 1150.0;
  // The wake is fired by hand, because advance() would also deliver the answer. Here the job runs
  // and its result is left waiting, which is the gap in which the account changes.
  harness_.armed()->fire();
  ASSERT_EQ(harness_.jobs.size(), 1u);
  harness_.jobs.front()();
  harness_.jobs.pop_front();
  coordinator().set_account(testing::kForeignAccount);
  harness_.settle();
  EXPECT_FALSE(coordinator().has_pending());
  // The single false comes from the account change. A second entry would mean that the late answer
  // had been applied to the new account.
  EXPECT_EQ(published_, std::vector<bool>{false});
}

// While a list is in flight no other starts, so a job that never reports back would end polling
// for good. Both ways of losing a job are tried: refused on submission, and accepted but destroyed
// before it runs.
TEST_F(CoordinatorTest, ALostWorkerJobReleasesTheFlight) {
  transport_->then(ScriptedTransport::body(listing({row(kA)})));
  // A worker that refuses the job.
  harness_.submit_raises = true;
  expose();
  EXPECT_TRUE(transport_->sent.empty());
  harness_.submit_raises = false;
  harness_.advance(1075.0);
  EXPECT_EQ(sent("GET"), 1u) << "the flight was cleared";

  // A worker that accepts the job, then drops it unrun.
  harness_.advance(1150.0);
  ASSERT_TRUE(harness_.jobs.empty());
  harness_.now = 1225.0;
  harness_.armed()->fire();
  ASSERT_EQ(harness_.jobs.size(), 1u);
  // Destroys the job without running it, so no result will ever be delivered for this list.
  harness_.jobs.clear();
  harness_.settle();
  EXPECT_TRUE(harness_.armed()) << "a wake is armed again";
  harness_.advance(1300.0);
  // The lists at 1075, 1150 and 1300 were sent; the ones at 1000 and 1225 were lost before they
  // reached the transport.
  EXPECT_EQ(sent("GET"), 3u);
}

// deny_all takes a fresh list, refreshes once, then deletes the live rows in list order. Of the
// five rows only kC and kD get a DELETE: the foreign row belongs to another account, the
// transferred one is past stopping, and the cancelled one is already over.
TEST_F(CoordinatorTest, DenyAllStopsEveryWaitingRequestOfTheAccount) {
  auto foreign = row(kA);
  foreign["account_id"] = testing::kForeignAccount;
  const auto transferred = testing::transfer_row(kB);
  transport_->then(ScriptedTransport::body(listing({row(kC)})));
  expose();
  transport_->then(ScriptedTransport::body(
      listing({foreign, transferred, row(kC), row(kD, "approver_joined"), row(kA, "cancelled")})));
  transport_->then(ScriptedTransport::raw(""));
  transport_->then(ScriptedTransport::refusal("pairing_rate_limited", 429));
  // Drops the true published by expose(), so the next check sees only what deny_all itself
  // publishes before any job has run.
  published_.clear();
  coordinator().deny_all();
  EXPECT_EQ(published_, std::vector<bool>{false}) << "the banner goes at once";
  harness_.settle();
  ASSERT_EQ(outcomes_.size(), 1u);
  // kC's delete succeeds, which gives the first count. The second takes in kD, whose delete was
  // refused, and the transferred row, which the third counts on its own.
  EXPECT_EQ(outcomes_[0], (DenyOutcome{1, 2, 1}));
  EXPECT_EQ(harness_.logged, std::vector<std::string>{"pairing.deny_all"});
  EXPECT_EQ(transport_->refreshes, std::vector<bool>{true});
  ASSERT_EQ(sent("DELETE"), 2u);
  for (const auto& request : transport_->sent)
    if (request.method == "DELETE") {
      // A refresh in the middle of the deletes is ruled out, which is why one refresh is made
      // ahead of them.
      EXPECT_FALSE(request.options.allow_refresh);
    }
  EXPECT_EQ(transport_->sent.back().path, "/v1/pairing/sessions/" + kD);
  // The 429 opened the deny window.
  coordinator().deny_all();
  EXPECT_TRUE(outcomes_.at(1).blocked_by_retry_after);
}

// A run that reaches its end is logged once, whether it deleted something, found nothing to delete
// or could not list. A failing delete does not stop the ones after it: kB's 404 is counted and kC
// is still cancelled.
TEST_F(CoordinatorTest, DenyAllOutcomes) {
  struct Case {
    std::string what;
    std::vector<ScriptedTransport::Answer> answers;
    DenyOutcome outcome;
    bool logged;
  };
  const std::vector<Case> cases = {
      {"all terminal",
       {ScriptedTransport::body(listing({row(kA, "acknowledged"), row(kB, "expired"), row(kC, "failed")}))},
       DenyOutcome{},
       true},
      {"two cancelled, one failing delete in between",
       {ScriptedTransport::body(listing({row(kA), row(kB), row(kC)})), ScriptedTransport::raw(""),
        ScriptedTransport::refusal("not_found", 404), ScriptedTransport::raw("")},
       DenyOutcome{2, 1, 0},
       true},
      {"the list fails",
       {ScriptedTransport::refusal("internal", 500)},
       [] {
         DenyOutcome o;
         o.discovery_failed = true;
         return o;
       }(),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    coordinator_.reset();
    outcomes_.clear();
    harness_.logged.clear();
    transport_ = std::make_shared<testing::QueueTransport>();
    port_ = std::make_shared<testing::ScriptedClientPort>(transport_);
    // expose() uses up this empty list, so the answers of the case go to deny_all's own requests.
    transport_->then(ScriptedTransport::body(listing({})));
    expose();
    for (const auto& answer : c.answers) transport_->then(answer);
    coordinator().deny_all();
    harness_.settle();
    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_EQ(outcomes_[0], c.outcome);
    EXPECT_EQ(harness_.logged.size(), c.logged ? 1u : 0u);
  }
}

TEST_F(CoordinatorTest, DenyAllJoinsAnOutstandingListAndCoalescesSecondCalls) {
  transport_->then(ScriptedTransport::body(listing({row(kA)})));
  // expose() would settle the list at once. Here fire_due() submits the job and leaves it waiting,
  // so deny_all meets a list in flight.
  coordinator().update(true, false);
  harness_.fire_due();
  ASSERT_EQ(harness_.jobs.size(), 1u) << "a list is outstanding";
  coordinator().deny_all();
  coordinator().deny_all();
  transport_->then(ScriptedTransport::raw(""));
  harness_.settle();
  // One GET serves both the poll and the deny, and two calls give one outcome. The second raw
  // answer is for kA's DELETE.
  EXPECT_EQ(sent("GET"), 1u);
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0], (DenyOutcome{1, 0, 0}));
}

TEST_F(CoordinatorTest, DenyAllEndsAbortedWhenExposureGoes) {
  // Nothing has been exposed yet, so this call ends aborted at once and sends no request.
  coordinator().deny_all();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_TRUE(outcomes_[0].aborted);

  transport_->then(ScriptedTransport::body(listing({})));
  expose();
  transport_->then(ScriptedTransport::body(listing({row(kA), row(kB)})));
  transport_->then(ScriptedTransport::raw(""));
  coordinator().deny_all();
  // List, refresh, and the first delete run; then the window goes to the background.
  for (int step = 0; step < 3; ++step) {
    // Exactly one job at a time: each delivery submits the next step, so the steps never overlap
    // and exposure can be checked between them.
    ASSERT_EQ(harness_.jobs.size(), 1u);
    harness_.jobs.front()();
    harness_.jobs.pop_front();
    // Moved out and popped before it is called, because the delivery may itself add to the harness
    // queues.
    auto delivery = std::move(harness_.deliveries.front());
    harness_.deliveries.pop_front();
    delivery();
  }
  coordinator().application_active(false);
  harness_.settle();
  ASSERT_EQ(outcomes_.size(), 2u);
  // The counts are zero although kA's DELETE did go out: an aborted run reports no partial result,
  // and it is not logged either.
  EXPECT_EQ(outcomes_[1], (DenyOutcome{0, 0, 0, false, false, true}));
  EXPECT_TRUE(harness_.logged.empty());
  EXPECT_EQ(sent("DELETE"), 1u);
}

// Both cases break the step between the list and the first delete, so no DELETE may follow. They
// differ in the schedule: a refresh refused by the relay counts as a failure and backs off to 180,
// while a refused job keeps the regular 75.
TEST_F(CoordinatorTest, DenyAllIsAbortedByAFailedPreRefreshOrALostWorker) {
  struct Case {
    std::string what;
    std::function<void()> arrange;
    double next_list_in;
  };
  const std::vector<Case> cases = {
      {"the pre-refresh fails",
       [this] { transport_->refresh_failure = std::make_exception_ptr(api::ElvarinAPIError("internal", 500)); }, 180.0},
      {"the worker refuses the pre-refresh", [this] { harness_.submit_raises = true; }, 75.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    coordinator_.reset();
    outcomes_.clear();
    harness_.now = 1000.0;
    harness_.submit_raises = false;
    transport_ = std::make_shared<testing::QueueTransport>();
    port_ = std::make_shared<testing::ScriptedClientPort>(transport_);
    expose();
    transport_->then(ScriptedTransport::body(listing({row(kA)})));
    coordinator().deny_all();
    ASSERT_EQ(harness_.jobs.size(), 1u);
    // Runs the list but leaves its delivery waiting. The refresh is submitted only by that
    // delivery, so arranging the fault now hits the refresh and not the list.
    harness_.jobs.front()();
    harness_.jobs.pop_front();
    c.arrange();
    harness_.settle();
    harness_.submit_raises = false;
    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_TRUE(outcomes_[0].aborted);
    EXPECT_EQ(sent("DELETE"), 0u);
    EXPECT_DOUBLE_EQ(armed_in(), c.next_list_in);
  }
}

// A 401 on a list stops polling, but one on a delete only counts against that row. kB's DELETE has
// no scripted answer and succeeds, which gives one cancelled and one failed.
TEST_F(CoordinatorTest, AnUnauthorizedDeleteDuringDenyAllDoesNotStopPolling) {
  expose();
  transport_->then(ScriptedTransport::body(listing({row(kA), row(kB)})));
  transport_->then(ScriptedTransport::refusal("unauthorized", 401));
  coordinator().deny_all();
  harness_.settle();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0], (DenyOutcome{1, 1, 0}));
  EXPECT_TRUE(harness_.armed()) << "still polling";
}

TEST_F(CoordinatorTest, RegainingTheForegroundNeverListsEarlierThanTheSchedule) {
  expose();
  harness_.now = 1010.0;
  coordinator().application_active(false);
  EXPECT_FALSE(harness_.armed());
  coordinator().application_active(true);
  // The wake was due at 1075 and the clock stands at 1010, so 65 seconds remain. Leaving and
  // returning neither restarts the wait nor cuts it short.
  EXPECT_DOUBLE_EQ(armed_in(), 65.0);
  harness_.advance(1074.0);
  EXPECT_EQ(sent("GET"), 1u);
  // Another account starts its own schedule at once.
  coordinator().set_account(testing::kForeignAccount);
  EXPECT_DOUBLE_EQ(armed_in(), 0.0);
}

TEST_F(CoordinatorTest, AFenceMovingWhileAListRunsRefusesItsAnswer) {
  // The fence moves inside the answer itself, after the request has left with the old one. The
  // reply is a valid 200 with a waiting row, so only the fence check can keep it from being shown.
  transport_->then([this] {
    port_->move_fence();
    return api::Response{200, {}, listing({row(kA)}).dump(), std::nullopt};
  });
  expose();
  EXPECT_EQ(sent("GET"), 1u);
  EXPECT_FALSE(coordinator().has_pending());
  EXPECT_FALSE(harness_.armed()) << "dormant until the owner adopts the new fence";
}

TEST_F(CoordinatorTest, JobsRunOnAnotherThread) {
  transport_->then(ScriptedTransport::body(listing({row(kA)})));
  coordinator().update(true, false);
  harness_.fire_due();
  ASSERT_EQ(harness_.jobs.size(), 1u);
  // Taken out of the queue first, so the queue can change while the job runs. The job stays in
  // this scope, which outlives the join.
  auto job = std::move(harness_.jobs.front());
  harness_.jobs.pop_front();
  std::thread worker([&] { job(); });
  // Exposure changes on this thread while the worker reads the mirror.
  coordinator().session_locked(true);
  coordinator().session_locked(false);
  // Joining before settle() matters: the job hands its result to the harness queues, which this
  // thread then reads.
  worker.join();
  harness_.settle();
  EXPECT_EQ(harness_.deliveries.size(), 0u);
  // Either order is right: the job may see the locked state and send nothing, or read the mirror
  // while unlocked and send its one list.
  EXPECT_LE(sent("GET"), 1u);
}

}  // namespace
}  // namespace elvarin::pairing
