// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The repair owner over a scripted transport and an injected wait: slices
// while the total falls, stalls, waiting for the network and the probe,
// cancellation, and the registry.
#include "sealing/sealing_repair_owner.h"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "core/error.h"
#include "sealing_transition_fixture.h"
#include "support/fake_clock.h"

namespace elvarin::sealing {
namespace {

using core::json::Value;
using namespace std::chrono_literals;

// The server as a repair run meets it: each seal request lists one object
// under the next scripted total (the last repeats); every batch conflicts,
// so a slice makes no progress of its own. `failure` replaces every seal
// request when set.
class ScriptedServer final : public SealingRepairClient {
 public:
  // Returns normally only when complete is set, and otherwise throws. With totals {120, 95}
  // successive calls report 120, 95, 95 and so on. A total is used up even when failure then
  // replaces the answer.
  void seal_account(std::optional<std::uint64_t>) override {
    std::function<void()> fail;
    std::int64_t total = 0;
    {
      std::lock_guard guard(mutex);
      ++seals;
      // Runs with this server's mutex held, so a hook must not lock that mutex. A hook that blocks
      // also holds up every other seal request.
      if (during_seal) during_seal();
      // Copied under the lock and called after it, so a test can replace failure while a
      // background run is using the old one.
      fail = failure;
      // Comes before the failure is thrown, so a complete server succeeds even if failure is still
      // set.
      if (complete) return;
      total = totals.size() > 1 ? totals.front() : totals.back();
      if (totals.size() > 1) totals.pop_front();
    }
    if (fail) fail();
    api_error("sealing_incomplete", 409,
              {{"remaining", Value::array({Value{{"obj", "title"}, {"id", "m1"}}})}, {"remaining_total", total}})
        .raise();
  }
  api::SealObjectsResponse seal_objects(std::span<const api::SealingObject> batch,
                                        std::optional<std::uint64_t>) override {
    api::SealObjectsResponse response;
    for (const auto& object : batch) response.results.push_back({object.obj, object.id, "conflict", {}, {}, {}});
    return response;
  }

  std::mutex mutex;
  // Must never be empty: the last entry is read with back() and stays in place, so a test that
  // assigns totals needs at least one.
  std::deque<std::int64_t> totals{10};
  std::function<void()> failure;
  std::function<void()> during_seal;
  bool complete = false;
  int seals = 0;
};

class OwnerTest : public ::testing::Test {
 protected:
  // The owner's threads run lambdas that use this fixture's mutex, lists and counters. They have
  // to end before those members are destroyed, even when a test stops early at a failed assertion.
  void TearDown() override {
    if (owner) {
      owner->cancel();
      EXPECT_TRUE(owner->wait_for_threads(std::chrono::steady_clock::now() + 30s));
    }
  }

  SealingRepairServices services() {
    SealingRepairServices s;
    s.current_session = [this]() -> std::optional<RepairSession> {
      std::lock_guard guard(mutex);
      return session;
    };
    s.credential_boundary = [] { return std::uint64_t{7}; };
    s.client_factory = [this] {
      // Atomic because probe attempts make their clients on a background thread. The transport
      // factory drops the client it is given, so what the tests read is the count.
      ++clients;
      return std::static_pointer_cast<SealingTransitionClient>(std::make_shared<FakeSealingClient>());
    };
    s.transport_factory = [this](std::shared_ptr<SealingTransitionClient>) -> std::unique_ptr<SealingRepairClient> {
      return std::make_unique<Forward>(server);
    };
    s.on_state = [this](RepairOwnerState state) {
      std::lock_guard guard(mutex);
      states.push_back(state);
    };
    s.clock = &clock;
    // Records the delay before blocking, so a test can tell that the wait has begun, and releases
    // the mutex first, since recorded_waits() needs it. Without block_waits the whole schedule
    // runs through at once; with it the thread stays here until the owner interrupts the wait.
    s.wait = [this](api::Seconds delay, const std::function<bool()>& interrupted) {
      {
        std::lock_guard guard(mutex);
        waits.push_back(delay.count());
      }
      if (block_waits) {
        while (!interrupted()) std::this_thread::yield();
      }
    };
    return s;
  }
  // The session starts at generation 1, so a test that makes an owner for another generation sets
  // the session to match.
  std::shared_ptr<SealingRepairOwner> make(std::uint64_t generation = 1) {
    return SealingRepairOwner::create("acct", generation, services());
  }
  std::vector<double> recorded_waits() {
    std::lock_guard guard(mutex);
    return waits;
  }
  void set_session(std::optional<RepairSession> now) {
    std::lock_guard guard(mutex);
    session = std::move(now);
  }

  // Hands the shared scripted server to each run.
  struct Forward final : SealingRepairClient {
    explicit Forward(std::shared_ptr<ScriptedServer> s) : server(std::move(s)) {}
    void seal_account(std::optional<std::uint64_t> b) override { server->seal_account(b); }
    api::SealObjectsResponse seal_objects(std::span<const api::SealingObject> o,
                                          std::optional<std::uint64_t> b) override {
      return server->seal_objects(o, b);
    }
    std::shared_ptr<ScriptedServer> server;
  };

  std::shared_ptr<ScriptedServer> server = std::make_shared<ScriptedServer>();
  test_support::FakeMonotonicClock clock;
  std::mutex mutex;
  std::optional<RepairSession> session = RepairSession{"acct", 1};
  std::vector<RepairOwnerState> states;
  std::vector<double> waits;
  std::atomic<int> clients{0};
  std::atomic<bool> block_waits{false};
  std::shared_ptr<SealingRepairOwner> owner;
};

TEST_F(OwnerTest, SlicesGoOnWhileTheTotalFallsAndPauseAfterThreeStalls) {
  // Per slice: the run's enumeration, then the enumeration-only run.
  server->totals = {120, 95, 95, 70, 70, 70, 70, 70, 70, 70};
  owner = make();
  // Two totals make a slice: 120 to 95 and 95 to 70 are progress, then three slices stay at 70.
  // The first two stalls sleep 2 and 4 s and the third pauses the owner without a sleep, which
  // gives 5 slices and 10 seal requests.
  EXPECT_EQ(owner->run(), RepairOwnerState::PAUSED);
  EXPECT_EQ(server->seals, 10);
  EXPECT_EQ(recorded_waits(), (std::vector<double>{2.0, 4.0}));
  EXPECT_EQ(owner->progress(), (SealingProgress{0, 70}));
  ASSERT_TRUE(owner->last_result());
  // Every batch conflicts, so the repair inside a slice uses up its passes; the owner judges
  // progress by the falling total instead.
  EXPECT_EQ(owner->last_result()->reason, RepairReason::PASS_LIMIT);
  EXPECT_EQ(owner->last_result()->remaining_total, 70);
  EXPECT_FALSE(owner->cancelled());
}

TEST_F(OwnerTest, TransportFailuresWaitForTheNetworkAndTheProbeRetriesFiveTimes) {
  server->failure = [] { throw RepairTransportUnavailable(); };
  owner = make();
  EXPECT_EQ(owner->run(), RepairOwnerState::WAITING_FOR_NETWORK);
  // Not cancelled first, because the probe has to run through all its delays before the waits are
  // compared.
  EXPECT_TRUE(owner->wait_for_threads(std::chrono::steady_clock::now() + 30s));
  // Each probe attempt runs again in the background and fails the same way.
  std::vector<double> expected = {2, 4, 8};
  // A probe attempt waits its own delay and then repeats the full back-off of 2, 4 and 8 s before
  // it gives up, so each one adds four entries to the three of the first run.
  for (double delay : kRepairProbeDelays) expected.insert(expected.end(), {delay, 2, 4, 8});
  EXPECT_EQ(recorded_waits(), expected);
  EXPECT_EQ(owner->state(), RepairOwnerState::WAITING_FOR_NETWORK);
  // One client for the first run and one for each of the five probe attempts.
  EXPECT_EQ(clients.load(), 6);
}

// A plain OSError skips the back-off that RepairTransportUnavailable goes through: a single seal
// request is made, and the next wait is already the probe's.
TEST_F(OwnerTest, AnOfflineTransportWaitsForTheNetworkAtOnce) {
  server->failure = [] { throw core::OSError("offline", 0); };
  block_waits = true;  // the probe waits until cancelled
  owner = make();
  EXPECT_EQ(owner->run(), RepairOwnerState::WAITING_FOR_NETWORK);
  EXPECT_EQ(server->seals, 1);
  // Gives the background probe up to 2000 times 5 ms, 10 s of real time, to record its wait.
  // Cancelling sooner could leave the list empty.
  for (int i = 0; i < 2000 && recorded_waits().empty(); ++i) std::this_thread::sleep_for(5ms);
  owner->cancel();
  EXPECT_TRUE(owner->wait_for_threads(std::chrono::steady_clock::now() + 30s));
  EXPECT_EQ(recorded_waits(), std::vector<double>{15.0});  // no back-off sleep, only the probe's first wait
}

TEST_F(OwnerTest, NetworkAvailableResumesAWaitingOwnerInTheBackground) {
  server->failure = [] { throw core::OSError("offline", 0); };
  // Holds the probe in its first wait, so the later success comes from network_available and not
  // from the probe's own retry.
  block_waits = true;
  owner = make();
  ASSERT_EQ(owner->run(), RepairOwnerState::WAITING_FOR_NETWORK);
  {
    // The server's fields are guarded by its own mutex, not the fixture's, and a background run
    // may read them.
    std::lock_guard guard(server->mutex);
    server->failure = nullptr;
    server->complete = true;
  }
  SealingRepairOwners owners;
  // Puts the existing owner into the registry, since network_available reaches only owners it
  // holds.
  ASSERT_EQ(owners.get("acct", 1, [&] { return owner; }), owner);
  owners.network_available();
  for (int i = 0; i < 2000 && owner->state() != RepairOwnerState::SEALED; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(owner->state(), RepairOwnerState::SEALED);
  EXPECT_EQ(owner->progress(), (SealingProgress{0, 0}));
  EXPECT_TRUE(owners.cancel_all(std::chrono::steady_clock::now() + 30s));
}

TEST_F(OwnerTest, ASealedOwnerReturnsSealedWithoutMakingAClient) {
  server->complete = true;
  owner = make();
  EXPECT_EQ(owner->run(), RepairOwnerState::SEALED);
  EXPECT_EQ(clients.load(), 1);
  // The second run answers from the owner's state, so the client count stays at 1.
  EXPECT_EQ(owner->run(), RepairOwnerState::SEALED);
  EXPECT_EQ(clients.load(), 1);
}

TEST_F(OwnerTest, ARunDuringAnotherFlightReturnsRunningAtOnce) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto once = std::make_shared<std::once_flag>();
  server->during_seal = [&, released, once] {
    // Only the first seal request may signal, because a second set_value on the same promise would
    // throw.
    std::call_once(*once, [&] {
      entered.set_value();
      released.wait();
    });
  };
  server->complete = true;
  owner = make();
  auto first = std::async(std::launch::async, [this] { return owner->run(); });
  entered.get_future().wait();
  // The first run is still blocked inside the seal request with the server's mutex held. An answer
  // here shows that the second run returned without reaching the server.
  EXPECT_EQ(owner->run(), RepairOwnerState::RUNNING);
  release.set_value();
  EXPECT_EQ(first.get(), RepairOwnerState::SEALED);
  EXPECT_EQ(clients.load(), 1);
}

TEST_F(OwnerTest, ANewGenerationDuringASliceCancelsTheOwner) {
  // The session changes while the first seal request is under way, so the owner can notice only
  // afterwards that generation 1 has passed. The hook locks the fixture's mutex under the
  // server's, which works because they are different.
  server->during_seal = [this] { set_session(RepairSession{"acct", 2}); };
  owner = make();
  EXPECT_EQ(owner->run(), RepairOwnerState::PAUSED);
  EXPECT_TRUE(owner->cancelled());
  // A cancelled owner does not start again.
  EXPECT_FALSE(owner->start());
}

struct VerdictCase {
  const char* name;
  std::function<void()> failure;
  RepairOwnerState state;
};
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter to the existing fixture; TestWithParam would bring in a
// second ::testing::Test base.
class OwnerVerdictTest : public OwnerTest, public ::testing::WithParamInterface<VerdictCase> {};

// None of these failures is a lost connection, so there is neither a back-off nor a probe. The
// logic_error shows that an unforeseen exception also ends as PAUSED and does not escape from
// run().
TEST_P(OwnerVerdictTest, ClosedResultsEndTheRunWithoutSleeping) {
  server->failure = GetParam().failure;
  owner = make();
  EXPECT_EQ(owner->run(), GetParam().state);
  EXPECT_TRUE(recorded_waits().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, OwnerVerdictTest,
    ::testing::Values(
        VerdictCase{"GateClosed", [] { api_error("not_found", 404).raise(); }, RepairOwnerState::PAUSED},
        VerdictCase{"NotStarted", [] { api_error("sealing_not_started", 409).raise(); }, RepairOwnerState::PAUSED},
        VerdictCase{"OrganisationContent", [] { api_error("sealed_v2_ready_refused", 409).raise(); },
                    RepairOwnerState::TERMINAL_UNSUPPORTED},
        VerdictCase{"Upgrade",
                    [] {
                      api_error("conflict", 409, {{"conflict_reason", "client_upgrade_required"}}).raise();
                    },
                    RepairOwnerState::TERMINAL_UNSUPPORTED},
        VerdictCase{"Unexpected", [] { throw std::logic_error("bug"); }, RepairOwnerState::PAUSED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OwnerTest, TheRegistryCancelsOwnersOfOtherSessions) {
  SealingRepairOwners owners;
  auto first = owners.get("acct", 1, [this] { return make(1); });
  EXPECT_EQ(owners.get("acct", 1, [this] { return make(1); }), first);
  set_session(RepairSession{"acct", 2});
  // Asking for generation 2 is what cancels the first owner; nothing here cancels it directly. The
  // earlier repeated request for generation 1 returned the held owner instead of a new one.
  auto second = owners.get("acct", 2, [this] { return make(2); });
  EXPECT_NE(second, first);
  EXPECT_TRUE(first->cancelled());
  EXPECT_EQ(first->state(), RepairOwnerState::PAUSED);
  owners.cancel_account("acct");
  EXPECT_TRUE(second->cancelled());
}

TEST_F(OwnerTest, CancelAllEndsABackgroundRunBlockedInItsSleep) {
  server->failure = [] { throw RepairTransportUnavailable(); };
  block_waits = true;
  owner = make();
  SealingRepairOwners owners;
  owners.get("acct", 1, [this] { return owner; });
  ASSERT_TRUE(owner->start());
  for (int i = 0; i < 2000 && recorded_waits().empty(); ++i) std::this_thread::sleep_for(5ms);
  // Only the first back-off delay is there, because the blocked wait keeps the run from going
  // further.
  ASSERT_EQ(recorded_waits(), std::vector<double>{2.0});
  // True means that the thread has ended, not just that it was told to: cancelling has to break
  // the wait, which would otherwise go on without end. The owner then stands at PAUSED and not at
  // WAITING_FOR_NETWORK.
  EXPECT_TRUE(owners.cancel_all(std::chrono::steady_clock::now() + 30s));
  EXPECT_TRUE(owner->cancelled());
  EXPECT_EQ(owner->state(), RepairOwnerState::PAUSED);
}

}  // namespace
}  // namespace elvarin::sealing
