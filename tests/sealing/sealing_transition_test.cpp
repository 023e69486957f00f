// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Sealing transitions over an in-memory client: guards, the classification
// of every failure, confirmation by read-back, the floor, the shared POST
// budget and the single flight that releases its joiners on every exit.
#include "sealing/sealing_transition.h"

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <stdexcept>
#include <thread>

#include "core/error.h"
#include "net_port/transport_error.h"
#include "sealing_transition_fixture.h"
#include "support/fake_clock.h"

namespace elvarin::sealing {
namespace {

using core::json::Value;
using namespace std::chrono_literals;

constexpr const char* kAcct = "acct";

TransitionStage stage(StageKind kind, std::optional<TransitionFault> fault = std::nullopt) {
  return {kind, std::nullopt, fault, std::nullopt};
}

class TransitionTest : public ::testing::Test {
 protected:
  std::shared_ptr<SealingTransition> make(ObservedRefresh refresh = direct_refresh()) {
    SealingTransitionOptions options;
    options.account_provider = [this]() -> std::optional<std::string> {
      std::lock_guard guard(mutex);
      return account;
    };
    options.custody_state_provider = [this] { return custody.load(); };
    options.mode_provider = std::move(refresh);
    options.post_budget = budget;
    options.on_join = [this] { joined.set_value(); };
    return std::make_shared<SealingTransition>(client, std::move(options));
  }
  void set_account(std::optional<std::string> id) {
    std::lock_guard guard(mutex);
    account = std::move(id);
  }
  // A transition whose floor is migrating.
  std::shared_ptr<SealingTransition> migrating() {
    client->set_body(mode_body("sealing"));
    auto transition = make();
    EXPECT_EQ(transition->refresh(), stage(StageKind::MIGRATING));
    return transition;
  }
  std::size_t posts() const {
    return client->count("start-sealing") + client->count("seal") + client->count("sealed-v2-ready");
  }

  std::shared_ptr<FakeSealingClient> client = std::make_shared<FakeSealingClient>();
  test_support::FakeMonotonicClock clock;
  std::shared_ptr<SealingPostBudget> budget = std::make_shared<SealingPostBudget>(clock);
  std::mutex mutex;
  std::optional<std::string> account = std::string(kAcct);
  std::atomic<custody::CustodyState> custody{custody::CustodyState::FULL};
  std::promise<void> joined;
};

TEST_F(TransitionTest, ATypicalRunClimbsTheFloorOneConfirmedStageAtATime) {
  auto transition = make();
  EXPECT_EQ(transition->floor(), stage(StageKind::UNAVAILABLE));
  EXPECT_EQ(transition->refresh(), stage(StageKind::NOT_STARTED));
  EXPECT_EQ(posts(), 0u);

  client->script("start-sealing", [this] { client->set_body(mode_body("sealing")); });
  EXPECT_EQ(transition->start_sealing(true, true), stage(StageKind::MIGRATING));
  client->script("seal", [this] { client->set_body(mode_body("sealed")); });
  EXPECT_EQ(transition->seal_account(), stage(StageKind::SEALED));
  client->script("sealed-v2-ready", [this] { client->set_body(mode_body("sealed", true)); });
  EXPECT_EQ(transition->mark_sealed_v2_ready(), stage(StageKind::V2_READY));
  EXPECT_EQ(transition->floor(), stage(StageKind::V2_READY));
  EXPECT_FALSE(transition->post_succeeded());
  EXPECT_EQ(client->calls(), (std::vector<std::string>{"content-mode", "start-sealing", "content-mode", "seal",
                                                       "content-mode", "sealed-v2-ready", "content-mode"}));
}

struct GuardCase {
  const char* name;
  bool confirmed;
  bool acknowledged;
  custody::CustodyState custody;
  StageKind expected;
  bool posts;
};
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class StartGuardTest : public TransitionTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(StartGuardTest, StartPostsOnlyWithBothFlagsAndFullCustody) {
  const GuardCase& c = GetParam();
  custody = c.custody;
  auto transition = make();
  ASSERT_EQ(transition->refresh().kind, StageKind::NOT_STARTED);
  client->set_body(mode_body("sealing"));
  EXPECT_EQ(transition->start_sealing(c.confirmed, c.acknowledged).kind, c.expected);
  EXPECT_EQ(client->count("start-sealing"), c.posts ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Guards, StartGuardTest,
    ::testing::Values(
        GuardCase{"NotAcknowledged", true, false, custody::CustodyState::FULL, StageKind::NOT_STARTED, false},
        GuardCase{"NotConfirmed", false, true, custody::CustodyState::FULL, StageKind::NOT_STARTED, false},
        GuardCase{"CustodyPending", true, true, custody::CustodyState::PENDING, StageKind::CONFIRMATION_PENDING, false},
        GuardCase{"CustodyUkOnly", true, true, custody::CustodyState::UK_ONLY, StageKind::NOT_STARTED, false},
        GuardCase{"FullCustody", true, true, custody::CustodyState::FULL, StageKind::MIGRATING, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransitionTest, ActionsBelowTheirFloorOnlyShowTheDisplayStage) {
  auto transition = make();
  ASSERT_EQ(transition->refresh().kind, StageKind::NOT_STARTED);
  EXPECT_EQ(transition->seal_account(), stage(StageKind::NOT_STARTED));
  EXPECT_EQ(transition->mark_sealed_v2_ready(), stage(StageKind::NOT_STARTED));
  EXPECT_EQ(posts(), 0u);
}

struct FailureCase {
  const char* name;
  std::function<void()> raise;
  TransitionStage expected;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SealFailureTest : public TransitionTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SealFailureTest, EachFailureOfTheSealPostIsItsStage) {
  auto transition = migrating();
  client->script("seal", GetParam().raise);
  EXPECT_EQ(transition->seal_account(), GetParam().expected);
  EXPECT_EQ(client->count("seal"), 1u);
}

TransitionStage incomplete_stage(std::int64_t total) {
  return {StageKind::MIGRATING, total, std::nullopt, std::nullopt};
}
TransitionStage unreadable() { return stage(StageKind::UNKNOWN, TransitionFault::RESPONSE_UNREADABLE); }
TransitionStage busy(double after) {
  return {StageKind::UNKNOWN, std::nullopt, TransitionFault::SERVER_UNAVAILABLE, after};
}

INSTANTIATE_TEST_SUITE_P(
    Classification, SealFailureTest,
    ::testing::Values(
        FailureCase{"NotFound", [] { api_error("not_found", 404).raise(); }, stage(StageKind::UNAVAILABLE)},
        FailureCase{"UpgradeRequired",
                    [] {
                      api_error("conflict", 409, {{"conflict_reason", "client_upgrade_required"}}).raise();
                    },
                    stage(StageKind::UPGRADE_REQUIRED)},
        FailureCase{"Ineligible", [] { api_error("sealing_ineligible", 409).raise(); },
                    stage(StageKind::UNKNOWN, TransitionFault::SEALING_INELIGIBLE)},
        FailureCase{
            "IncompleteSeven",
            [] {
              api_error("conflict", 409, {{"conflict_reason", "sealing_incomplete"}, {"remaining_total", 7}}).raise();
            },
            incomplete_stage(7)},
        FailureCase{"IncompleteNegative",
                    [] {
                      api_error("sealing_incomplete", 409, {{"remaining_total", -1}}).raise();
                    },
                    unreadable()},
        FailureCase{"IncompleteBoolean",
                    [] {
                      api_error("sealing_incomplete", 409, {{"remaining_total", true}}).raise();
                    },
                    unreadable()},
        FailureCase{"Disabled", [] { api_error("sealing_disabled", 403).raise(); }, stage(StageKind::UNAVAILABLE)},
        FailureCase{"Forbidden", [] { api_error("forbidden", 403).raise(); },
                    stage(StageKind::UNKNOWN, TransitionFault::NOT_READY_YET)},
        FailureCase{"OtherForbidden", [] { api_error("step_up_required", 403).raise(); },
                    stage(StageKind::UNKNOWN, TransitionFault::SIGN_IN_NEEDED)},
        FailureCase{"Unauthorized", [] { api_error("unauthorized", 401).raise(); },
                    stage(StageKind::UNKNOWN, TransitionFault::SIGN_IN_NEEDED)},
        FailureCase{"RateLimitedTen", [] { api_error("rate_limited", 429, Value::object(), 10.0).raise(); },
                    busy(10.0)},
        FailureCase{"RateLimitedBare", [] { api_error("rate_limited", 429).raise(); }, busy(60.0)},
        FailureCase{"Internal", [] { api_error("internal", 500).raise(); },
                    stage(StageKind::UNKNOWN, TransitionFault::SERVER_UNAVAILABLE)},
        FailureCase{"OtherConflict", [] { api_error("conflict", 409).raise(); }, unreadable()},
        FailureCase{"ConnectFailure", [] { throw net::TransportError(net::TransportFailure::kConnect); },
                    stage(StageKind::UNKNOWN, TransitionFault::OFFLINE)},
        FailureCase{"Timeout", [] { throw net::TransportError(net::TransportFailure::kTimeout); },
                    stage(StageKind::UNKNOWN, TransitionFault::OFFLINE)},
        FailureCase{"IoError", [] { throw core::OSError("offline", 0); },
                    stage(StageKind::UNKNOWN, TransitionFault::OFFLINE)},
        FailureCase{"UnreadableAnswer", [] { throw core::ValueError("Invalid content-mode response."); }, unreadable()},
        FailureCase{"AnythingElse", [] { throw std::runtime_error("surprise"); }, unreadable()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransitionTest, AnIncompleteSealRaisesTheFloorToMigratingWithTheTotal) {
  client->set_body(mode_body("plaintext"));
  auto transition = make();
  ASSERT_EQ(transition->refresh().kind, StageKind::NOT_STARTED);
  // Only reachable through the repair transport's classification: a batch
  // refusal while the floor is lower.
  transition->classify_failure(std::make_exception_ptr(api_error("sealing_incomplete", 409, {{"remaining_total", 7}})),
                               std::nullopt, transition->snapshot());
  EXPECT_EQ(transition->floor().kind, StageKind::MIGRATING);
  EXPECT_EQ(transition->display_stage(), incomplete_stage(7));
}

TEST_F(TransitionTest, ASealRefusedAsNotStartedShowsNotStartedButReturnsTheFault) {
  auto transition = migrating();
  client->fail("seal", api_error("sealing_not_started", 409));
  EXPECT_EQ(transition->seal_account(), stage(StageKind::UNKNOWN, TransitionFault::NOT_STARTED_REFUSED));
  EXPECT_EQ(transition->display_stage(), stage(StageKind::NOT_STARTED));
  EXPECT_EQ(transition->floor().kind, StageKind::MIGRATING);
}

TEST_F(TransitionTest, ARateLimitDefersTheSharedBucket) {
  auto transition = migrating();
  client->fail("seal", api_error("rate_limited", 429, Value::object(), 10.0));
  transition->seal_account();
  EXPECT_DOUBLE_EQ(budget->claim(kAcct), 10.0);
  clock.advance(10s);
  EXPECT_DOUBLE_EQ(budget->claim(kAcct), 0.0);
}

struct BodyCase {
  const char* name;
  Value body;
  TransitionStage expected;
};
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class BodyTest : public TransitionTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(BodyTest, TheContentModeBodyDecidesTheConfirmedStage) {
  client->set_body(GetParam().body);
  EXPECT_EQ(make()->refresh(), GetParam().expected);
}

Value with(Value body, const char* name, Value value) {
  body[name] = std::move(value);
  return body;
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, BodyTest,
    ::testing::Values(
        BodyCase{"DisabledSealed", mode_body("sealed", false, false), stage(StageKind::UNAVAILABLE)},
        BodyCase{"ReadyWhileSealing", mode_body("sealing", true), unreadable()},
        BodyCase{"ReadySealed", mode_body("sealed", true), stage(StageKind::V2_READY)},
        BodyCase{"Sealed", mode_body("sealed"), stage(StageKind::SEALED)},
        BodyCase{"Sealing", mode_body("sealing"), stage(StageKind::MIGRATING)},
        BodyCase{"PlaintextStarted", with(mode_body("plaintext"), "sealing_started_at", "2026-01-01T00:00:00+00:00"),
                 stage(StageKind::MIGRATING)},
        BodyCase{"PlaintextStartedEmpty", with(mode_body("plaintext"), "sealing_started_at", ""),
                 stage(StageKind::NOT_STARTED)},
        BodyCase{"Plaintext", mode_body("plaintext"), stage(StageKind::NOT_STARTED)},
        BodyCase{"EnabledNotBoolean", with(mode_body("sealed"), "sealing_enabled", 1), unreadable()},
        BodyCase{"ReadyMissing", Value{{"content_mode", "sealed"}, {"sealing_enabled", true}}, unreadable()},
        BodyCase{"OtherMode", mode_body("archived"), unreadable()},
        BodyCase{"NotAnObject", Value::array(), unreadable()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransitionTest, AnUnconfirmedSealStaysPendingAndLaterCallsOnlyReRead) {
  auto transition = migrating();
  EXPECT_EQ(transition->seal_account(), stage(StageKind::CONFIRMATION_PENDING));
  EXPECT_TRUE(transition->post_succeeded());
  EXPECT_EQ(transition->seal_account(), stage(StageKind::CONFIRMATION_PENDING));
  client->set_body(mode_body("sealed"));
  EXPECT_EQ(transition->seal_account(), stage(StageKind::SEALED));
  EXPECT_EQ(client->count("seal"), 1u);
  EXPECT_FALSE(transition->post_succeeded());
  EXPECT_EQ(transition->floor().kind, StageKind::SEALED);
}

TEST_F(TransitionTest, AFailedConfirmationOfAPendingPostIsConfirmationPendingWithItsFault) {
  auto transition = migrating();
  client->script("content-mode", [] { throw net::TransportError(net::TransportFailure::kConnect); });
  EXPECT_EQ(transition->seal_account(), stage(StageKind::CONFIRMATION_PENDING, TransitionFault::OFFLINE));
}

// A confirmation read refused in a way that names a stage of its own (gated
// route, sealing disabled, upgrade refusal) still cannot confirm the POST:
// the pending stage keeps the unreadable-answer fault.
struct PendingRefusalCase {
  const char* name;
  api::ElvarinAPIError error;
};
void PrintTo(const PendingRefusalCase& c, std::ostream* os) { *os << c.name; }

class PendingRefusalTest : public TransitionTest, public ::testing::WithParamInterface<PendingRefusalCase> {};

TEST_P(PendingRefusalTest, ARefusedConfirmationOfAPendingPostKeepsTheUnreadableFault) {
  auto transition = migrating();
  client->fail("content-mode", GetParam().error);
  const TransitionStage pending = transition->seal_account();
  EXPECT_EQ(pending.kind, StageKind::CONFIRMATION_PENDING);
  EXPECT_EQ(pending.fault, TransitionFault::RESPONSE_UNREADABLE);
  EXPECT_TRUE(transition->post_succeeded());
  EXPECT_EQ(transition->floor().kind, StageKind::MIGRATING);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, PendingRefusalTest,
    ::testing::Values(PendingRefusalCase{"NotFound", api_error("not_found", 404)},
                      PendingRefusalCase{"SealingDisabled", api_error("sealing_disabled", 403)},
                      PendingRefusalCase{
                          "Upgrade", api_error("conflict", 409, Value{{"conflict_reason", "client_upgrade_required"}})},
                      PendingRefusalCase{
                          "IncompleteWithTotal",
                          api_error("conflict", 409,
                                    Value{{"conflict_reason", "sealing_incomplete"}, {"remaining_total", 3}})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransitionTest, ALowerReadingNeverLowersTheFloor) {
  auto transition = migrating();
  client->set_body(mode_body("plaintext"));
  EXPECT_EQ(transition->refresh(), stage(StageKind::MIGRATING));
  EXPECT_EQ(transition->floor().kind, StageKind::MIGRATING);
}

TEST_F(TransitionTest, AnAccountSwitchDuringThePostDropsTheResultAndResetsTheFloor) {
  auto transition = migrating();
  client->script("seal", [this] { set_account("other"); });
  EXPECT_EQ(transition->seal_account(), stage(StageKind::UNKNOWN, TransitionFault::ACCOUNT_UNAVAILABLE));
  EXPECT_EQ(transition->floor(), stage(StageKind::UNAVAILABLE));
  EXPECT_FALSE(transition->post_succeeded());
}

TEST_F(TransitionTest, ABoundaryChangeDuringConfirmationIsAccountUnavailable) {
  auto transition = migrating();
  client->script("seal", [this] { client->boundary = 8; });
  EXPECT_EQ(transition->seal_account(), stage(StageKind::UNKNOWN, TransitionFault::ACCOUNT_UNAVAILABLE));
  EXPECT_EQ(client->count("content-mode"), 1u);  // only the read before the switch
}

TEST_F(TransitionTest, SignedOutOrUnreadableProvidersAreAccountUnavailable) {
  set_account(std::nullopt);
  auto transition = make();
  EXPECT_EQ(transition->refresh(), stage(StageKind::UNKNOWN, TransitionFault::ACCOUNT_UNAVAILABLE));
  set_account("   ");
  EXPECT_EQ(transition->refresh(), stage(StageKind::UNKNOWN, TransitionFault::ACCOUNT_UNAVAILABLE));
  EXPECT_TRUE(client->calls().empty());
}

// --- budget ---

TEST_F(TransitionTest, ThirtyPostsInSixtySecondsRefuseTheNextWithTheExactWait) {
  for (int i = 0; i < 30; ++i) {
    EXPECT_DOUBLE_EQ(budget->claim(kAcct), 0.0);
    clock.advance(1s);
  }
  auto transition = migrating();
  // The oldest claim was 30 s ago: it leaves the window in 30 s.
  EXPECT_EQ(transition->seal_account(), busy(30.0));
  EXPECT_EQ(client->count("seal"), 0u);
  // A refused claim takes no slot; another account has its own bucket.
  EXPECT_DOUBLE_EQ(budget->claim(kAcct), 30.0);
  EXPECT_DOUBLE_EQ(budget->claim("other"), 0.0);
  clock.advance(30s);
  EXPECT_DOUBLE_EQ(budget->claim(kAcct), 0.0);
}

TEST(SealingPostBudgetTest, DeferTakesSixtySecondsForAnUnusableWaitAndNeverShortens) {
  test_support::FakeMonotonicClock clock;
  SealingPostBudget budget(clock);
  for (std::optional<double> seconds : {std::optional<double>(), std::optional<double>(-5.0),
                                        std::optional<double>(std::numeric_limits<double>::infinity())}) {
    SealingPostBudget fresh(clock);
    fresh.defer("a", seconds);
    EXPECT_DOUBLE_EQ(fresh.claim("a"), 60.0);
  }
  budget.defer("a", 20.0);
  budget.defer("a", 5.0);
  EXPECT_DOUBLE_EQ(budget.claim("a"), 20.0);
}

// --- single flight ---

// How the leader's flight ends while a joiner waits.
struct ExitCase {
  const char* name;
  std::function<void(FakeSealingClient&)> finish;  // runs inside the leader's seal POST
  TransitionStage expected;
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class FlightExitTest : public TransitionTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(FlightExitTest, EveryExitOfTheLeaderReleasesItsJoiners) {
  auto transition = migrating();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  const ExitCase& c = GetParam();
  client->script("seal", [&, released] {
    entered.set_value();
    released.wait();
    c.finish(*client);
  });
  auto leader = std::async(std::launch::async, [&] { return transition->seal_account(); });
  entered.get_future().wait();
  auto joiner = std::async(std::launch::async, [&] { return transition->mark_sealed_v2_ready(); });
  joined.get_future().wait();
  release.set_value();
  EXPECT_EQ(leader.get(), c.expected);
  EXPECT_EQ(joiner.get(), c.expected);
  EXPECT_EQ(client->count("sealed-v2-ready"), 0u);
  EXPECT_EQ(client->count("seal"), 1u);
  // The flight is gone: the next call leads its own.
  EXPECT_NE(transition->refresh().kind, StageKind::SEALING_IN_PROGRESS);
}

INSTANTIATE_TEST_SUITE_P(
    Exits, FlightExitTest,
    ::testing::Values(
        ExitCase{"Success", [](FakeSealingClient& c) { c.set_body(mode_body("sealed")); }, stage(StageKind::SEALED)},
        ExitCase{"ServerFailure", [](FakeSealingClient&) { api_error("internal", 500).raise(); },
                 stage(StageKind::UNKNOWN, TransitionFault::SERVER_UNAVAILABLE)},
        ExitCase{"Offline", [](FakeSealingClient&) { throw net::TransportError(net::TransportFailure::kConnect); },
                 stage(StageKind::UNKNOWN, TransitionFault::OFFLINE)},
        ExitCase{"ConfirmationThrows",
                 [](FakeSealingClient& c) { c.script("content-mode", [] { throw std::bad_alloc(); }); },
                 stage(StageKind::CONFIRMATION_PENDING, TransitionFault::RESPONSE_UNREADABLE)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransitionTest, AProviderThatThrowsStillReleasesJoinersWithTheLeadersStage) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  auto transition = make([&, released](const ContentModeFetch&) -> std::pair<RefreshOutcome, std::optional<Value>> {
    entered.set_value();
    released.wait();
    throw std::logic_error("provider broke");
  });
  auto leader = std::async(std::launch::async, [&] { return transition->refresh(); });
  entered.get_future().wait();
  auto joiner = std::async(std::launch::async, [&] { return transition->refresh(); });
  joined.get_future().wait();
  release.set_value();
  EXPECT_EQ(leader.get(), unreadable());
  EXPECT_EQ(joiner.get(), unreadable());
}

TEST_F(TransitionTest, JoinersOfTheRaisingFlightGetTheLeadersPostError) {
  auto transition = migrating();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  client->script("seal", [&, released] {
    entered.set_value();
    released.wait();
    api_error("sealing_incomplete", 409, {{"remaining_total", 3}}).raise();
  });
  const auto raising = [&] {
    try {
      transition->run_raising(SealingTransition::Operation::SEAL_ACCOUNT);
    } catch (const api::ElvarinAPIError& error) {
      return error.code();
    }
    return std::string("nothing");
  };
  auto leader = std::async(std::launch::async, raising);
  entered.get_future().wait();
  auto joiner = std::async(std::launch::async, raising);
  joined.get_future().wait();
  release.set_value();
  EXPECT_EQ(leader.get(), "sealing_incomplete");
  EXPECT_EQ(joiner.get(), "sealing_incomplete");
  EXPECT_EQ(transition->display_stage(), incomplete_stage(3));
}

}  // namespace
}  // namespace elvarin::sealing
