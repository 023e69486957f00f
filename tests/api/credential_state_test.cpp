// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/session/credential_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include "api/session/keyring_token_store.h"
#include "api_errors/problem_errors.h"
#include "security/key_vault_error.h"
#include "session_test_support.h"
#include "support/fake_clock.h"
#include "support/fault_vault.h"

namespace elvarin::api {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kUrl = "https://api.example.test";
constexpr std::string_view kStaleDetail = "The account session changed while this request was in progress.";

TokenPair pair_of(std::string access, std::string refresh = "r-secret") {
  return TokenPair{std::move(access), std::move(refresh), std::chrono::seconds{3600}};
}

void expect_stale(const std::function<void()>& operation) {
  try {
    operation();
    ADD_FAILURE() << "no stale-session refusal";
  } catch (const StaleSessionRefusal& refusal) {
    EXPECT_EQ(refusal.code(), "unauthorized");
    EXPECT_EQ(refusal.status(), 401);
    EXPECT_EQ(refusal.detail(), std::string(kStaleDetail));
  }
}

// A coordinator over its own vault entry, signed in once (boundary 1, revision 1).
struct Session {
  std::shared_ptr<elvarin::test_support::FaultVault> vault = std::make_shared<elvarin::test_support::FaultVault>();
  KeyringTokenStore store{vault};
  CredentialState& state = *store.credential_state();

  Session() { state.store_tokens(store, pair_of("a1"), 0, std::nullopt, /*refresh=*/false); }
  bool entry_present() { return vault->get_secret(VAULT_NAME).has_value(); }
};

// --- how every event moves the counters ---

struct EventRow {
  const char* name;
  std::function<void(Session&)> event;
  int boundary_delta;
  int revision_delta;
  bool clears_failure;
  bool ends_flight;
  bool ends_session;  // continuations emptied and live sockets closed
  bool clears_tokens;
  int gate_delta;
  bool raises;
};
void PrintTo(const EventRow& c, std::ostream* out) { *out << c.name; }

class CounterTableTest : public ::testing::TestWithParam<EventRow> {};

TEST_P(CounterTableTest, MovesCountersAndRegistriesAsTabled) {
  const EventRow& row = GetParam();
  Session s;
  const std::uint64_t b = s.state.boundary();
  const std::uint64_t r = s.state.revision();
  s.state.remember_continuation(kUrl, "mfa", "challenge-1", b);
  bool locks_free_at_close = true;
  auto socket = std::make_shared<FakeLiveSocket>([&] {
    locks_free_at_close = !s.state.state_lock_held_by_current_thread() && s.state.egress_gate().active_writers() == 0;
  });
  s.state.register_live_socket(socket);
  s.state.begin_refresh_flight({b, r});
  s.state.remember_refresh_failure(ConnectionError("down"), b, r);
  const auto gate_before = s.state.egress_gate().generation();

  bool raised = false;
  try {
    row.event(s);
  } catch (const security::KeyVaultError&) {
    raised = true;
  }

  EXPECT_EQ(raised, row.raises);
  EXPECT_EQ(s.state.boundary(), b + row.boundary_delta);
  EXPECT_EQ(s.state.revision(), r + row.revision_delta);
  EXPECT_EQ(s.state.refresh_failure().has_value(), !row.clears_failure);
  EXPECT_EQ(s.state.refresh_outstanding(), !row.ends_flight);
  EXPECT_EQ(s.state.continuation_count(), row.ends_session ? 0u : 1u);
  EXPECT_EQ(socket->closes(), row.ends_session ? 1 : 0);
  EXPECT_EQ(s.state.live_socket_count(), row.ends_session ? 0u : 1u);
  EXPECT_TRUE(locks_free_at_close);
  s.vault->fail_reads(nullptr);
  EXPECT_EQ(s.entry_present(), !row.clears_tokens);
  EXPECT_EQ(s.state.egress_gate().generation(), gate_before + row.gate_delta);
}

std::exception_ptr vault_down() { return std::make_exception_ptr(security::KeyVaultUnavailable(-1)); }

INSTANTIATE_TEST_SUITE_P(
    Events, CounterTableTest,
    ::testing::Values(
        EventRow{"SignInStored",
                 [](Session& s) { s.state.store_tokens(s.store, pair_of("a2"), 1, std::nullopt, false); }, 1, 1, true,
                 true, true, false, 1, false},
        EventRow{"RefreshStored", [](Session& s) { s.state.store_tokens(s.store, pair_of("a2"), 1, 1, true); }, 0, 1,
                 true, false, false, false, 0, false},
        EventRow{"SignInCannotSave",
                 [](Session& s) {
                   s.vault->fail_writes(vault_down());
                   s.state.store_tokens(s.store, pair_of("a2"), 1, std::nullopt, false);
                 },
                 1, 1, false, true, true, true, 1, true},
        EventRow{"RefreshCannotSave",
                 [](Session& s) {
                   s.vault->fail_writes(vault_down());
                   s.state.store_tokens(s.store, pair_of("a2"), 1, 1, true);
                 },
                 1, 1, false, true, true, true, 1, true},
        EventRow{"SignOutLocally",
                 [](Session& s) {
                   const auto out = s.state.sign_out_locally(s.store);
                   EXPECT_EQ(out.refresh_token, std::optional<std::string>("r-secret"));
                   EXPECT_FALSE(out.failure);
                 },
                 1, 1, true, true, true, true, 1, false},
        EventRow{"ClearSession", [](Session& s) { s.state.clear_session(s.store); }, 1, 1, false, true, true, true, 1,
                 false},
        EventRow{"ClearSessionIfCurrent",
                 [](Session& s) { EXPECT_TRUE(s.state.clear_session_if_current(s.store, 1, 1, "a1")); }, 1, 1, true,
                 true, true, true, 1, false},
        EventRow{"ClearSessionIfCurrentWithUnreadableVault",
                 [](Session& s) {
                   s.vault->fail_reads(vault_down());
                   s.state.clear_session_if_current(s.store, 1, 1, "a1");
                 },
                 1, 1, true, true, true, true, 1, true},
        EventRow{"ClearSessionWhenDeleteFails",
                 [](Session& s) {
                   s.vault->fail_deletes(vault_down());
                   s.state.clear_session(s.store);
                 },
                 1, 1, false, true, true, false, 1, true},
        EventRow{"TokenStoreClear", [](Session& s) { s.store.clear(); }, 1, 1, false, false, true, true, 1, false}),
    [](const ::testing::TestParamInfo<EventRow>& info) { return std::string(info.param.name); });

TEST(CredentialStateTest, StoringUnderAMovedBoundaryOrRevisionSavesNothing) {
  Session s;
  expect_stale([&] { s.state.store_tokens(s.store, pair_of("late"), 0, std::nullopt, false); });
  expect_stale([&] { s.state.store_tokens(s.store, pair_of("late"), 1, 0, true); });
  EXPECT_EQ(s.store.load()->access_token, "a1");
  EXPECT_EQ(s.state.boundary(), 1u);
  EXPECT_EQ(s.state.revision(), 1u);
}

TEST(CredentialStateTest, SignOutWithUnreadableVaultStillSignsOutAndReportsIt) {
  Session s;
  s.vault->fail_reads(vault_down());
  const auto out = s.state.sign_out_locally(s.store);
  EXPECT_FALSE(out.refresh_token.has_value());
  EXPECT_TRUE(out.failure);
  EXPECT_EQ(s.state.boundary(), 2u);
}

TEST(CredentialStateTest, AccessTokenSnapshotNeedsAStoredToken) {
  InMemoryTokenStore store;
  try {
    store.credential_state()->access_token_snapshot(store);
    ADD_FAILURE();
  } catch (const UnauthorizedError& error) {
    EXPECT_EQ(error.code(), "unauthorized");
    EXPECT_EQ(error.status(), 401);
    EXPECT_EQ(error.detail(), std::string("No access token is stored; sign in first."));
    EXPECT_EQ(dynamic_cast<const StaleSessionRefusal*>(&error), nullptr);
  }
  store.save(pair_of(""));
  EXPECT_THROW(store.credential_state()->access_token_snapshot(store), UnauthorizedError);
}

// --- the conditional clear ---

TEST(CredentialStateTest, ConditionalClearLeavesANewerSessionAlone) {
  Session s;
  s.state.store_tokens(s.store, pair_of("a2"), 1, 1, true);  // another thread refreshed
  EXPECT_FALSE(s.state.clear_session_if_current(s.store, 1, std::nullopt, "a1"));
  EXPECT_FALSE(s.state.clear_session_if_current(s.store, 1, 1));
  EXPECT_FALSE(s.state.clear_session_if_current(s.store, 0));
  EXPECT_EQ(s.state.boundary(), 1u);
  EXPECT_EQ(s.state.revision(), 2u);
  EXPECT_EQ(s.store.load()->access_token, "a2");
}

// --- refresh once between many clones ---

TEST(CredentialStateTest, ManyRequestsMeetingOneExpiryMakeOneRefresh) {
  Session s;
  std::atomic<int> refreshes{0};
  auto refresh = [&] {
    ++refreshes;
    const RefreshGeneration generation{s.state.boundary(), s.state.revision()};
    s.state.begin_refresh_flight(generation);
    s.state.store_tokens(s.store, pair_of("a2", "r2"), generation.boundary, generation.revision, true);
    s.state.finish_refresh_rotation(generation);
  };
  constexpr int kClones = 6;
  std::latch start(kClones);
  std::vector<TokenSnapshot> results(kClones);
  std::vector<std::thread> clones;
  for (int i = 0; i < kClones; ++i) {
    clones.emplace_back([&, i] {
      CredentialState::PrepareOptions options;
      options.rejected = TokenSnapshot{"a1", 1, 1};
      options.refresh = refresh;
      start.arrive_and_wait();
      results[i] = s.state.prepare_credentials(s.store, kUrl, 1, options);
    });
  }
  for (auto& clone : clones) clone.join();
  EXPECT_EQ(refreshes.load(), 1);
  for (const TokenSnapshot& result : results) {
    EXPECT_EQ(result.access_token, "a2");
    EXPECT_EQ(result.boundary, 1u);
    EXPECT_EQ(result.revision, 2u);
  }
  EXPECT_EQ(s.state.refresh_attempt(), 1u);
  EXPECT_FALSE(s.state.refresh_outstanding());
}

TEST(CredentialStateTest, ARejectedTokenFromAnotherSessionIsStale) {
  Session s;
  CredentialState::PrepareOptions options;
  options.refresh = [] { ADD_FAILURE() << "refreshed for an old session"; };
  options.rejected = TokenSnapshot{"a1", 0, 0};
  expect_stale([&] { s.state.prepare_credentials(s.store, kUrl, 1, options); });
  options.rejected = TokenSnapshot{"someone-elses", 1, 1};
  expect_stale([&] { s.state.prepare_credentials(s.store, kUrl, 1, options); });
  s.state.clear_session(s.store);
  options.rejected = TokenSnapshot{"a1", 1, 1};
  EXPECT_THROW(s.state.prepare_credentials(s.store, kUrl, 1, options), UnauthorizedError);
}

struct ObservationRow {
  bool outstanding_at_observation;
  bool expect_refresh;
};
void PrintTo(const ObservationRow& c, std::ostream* out) {
  *out << (c.outstanding_at_observation ? "outstanding" : "settled");
}

class JoinedFailureTest : public ::testing::TestWithParam<ObservationRow> {};

TEST_P(JoinedFailureTest, AFlightThatFailedAfterTheRequestBeganIsReportedNotRepeated) {
  Session s;
  for (int attempt = 0; attempt < 3; ++attempt) {
    s.state.begin_refresh_flight({1, 1});
    s.state.finish_refresh_rotation(RefreshGeneration{1, 1});
  }
  s.state.remember_refresh_failure(ProviderUnavailableError("provider_unavailable", 503, "server prose"), 1, 1);
  ASSERT_EQ(s.state.refresh_failure()->attempt, 3u);

  int refreshes = 0;
  CredentialState::PrepareOptions options;
  options.rejected = TokenSnapshot{"a1", 1, 1};
  options.observation = RefreshObservation{3, GetParam().outstanding_at_observation};
  options.refresh = [&] { ++refreshes; };
  try {
    s.state.prepare_credentials(s.store, kUrl, 1, options);
    EXPECT_TRUE(GetParam().expect_refresh);
  } catch (const ElvarinAPIError& error) {
    EXPECT_FALSE(GetParam().expect_refresh);
    EXPECT_EQ(error.type_token(), "ElvarinAPIError");
    EXPECT_EQ(error.code(), "refresh_failed");
    EXPECT_EQ(error.status(), 503);
    EXPECT_EQ(error.detail(), std::string("Authentication refresh failed."));
    EXPECT_EQ(error.server_message().find("prose"), std::string::npos);
  }
  EXPECT_EQ(refreshes, GetParam().expect_refresh ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Observations, JoinedFailureTest,
                         ::testing::Values(ObservationRow{true, false}, ObservationRow{false, true}));

TEST(CredentialStateTest, AFailureIsRecordedOnlyForTheCurrentGeneration) {
  Session s;
  s.state.remember_refresh_failure(core::TimeoutError("slow"), 1, 0);
  EXPECT_FALSE(s.state.refresh_failure().has_value());
  s.state.remember_refresh_failure(ProviderUnavailableError("provider_unavailable", 503), 1, 1);
  const RefreshFailure failure = *s.state.refresh_failure();
  EXPECT_EQ(failure.type_name, "ProviderUnavailableError");
  EXPECT_EQ(failure.kind, RefreshFailureKind::kBackend);
  EXPECT_EQ(failure.status, 503);
}

TEST(CredentialStateTest, JoinedFailuresAreRebuiltByKindWithTheFixedText) {
  struct Row {
    std::function<void()> raise;
    std::function<bool(std::exception_ptr)> matches;
  };
  auto is = [](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    return [](std::exception_ptr failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const T& error) {
        return std::string(error.what()).find("Authentication refresh failed.") != std::string::npos ||
               std::is_base_of_v<ElvarinAPIError, T>;
      } catch (...) {
        return false;
      }
    };
  };
  const Row rows[] = {
      {[] { throw ConnectionError("reset by peer 10.0.0.1"); }, is(static_cast<ConnectionError*>(nullptr))},
      {[] { throw core::TimeoutError("slow"); }, is(static_cast<core::TimeoutError*>(nullptr))},
      {[] { throw core::OSError("disk", 5); }, is(static_cast<core::OSError*>(nullptr))},
      {[] { throw std::logic_error("odd"); }, is(static_cast<core::RuntimeError*>(nullptr))},
  };
  for (const Row& row : rows) {
    Session s;
    try {
      row.raise();
    } catch (const std::exception& failure) {
      s.state.remember_refresh_failure(failure, 1, 1);
    }
    const std::exception_ptr joined = CredentialState::joined_refresh_error(*s.state.refresh_failure());
    EXPECT_TRUE(row.matches(joined));
    try {
      std::rethrow_exception(joined);
    } catch (const std::exception& error) {
      EXPECT_STREQ(error.what(), "Authentication refresh failed.");
    }
  }
}

// --- waiting for a rotation ---

// A refresh start holds the state lock twice while it waits for another
// flight of its generation (the check runs with both levels held).
TEST(CredentialStateTest, ARefreshStartWaitingUnderTheStateLockTwiceWakesWithTheNewPair) {
  Session s;
  s.state.begin_refresh_flight({1, 1});
  const auto attempts_before = s.state.refresh_attempt();
  std::atomic<bool> waiting{false};
  std::optional<CredentialState::RefreshStart> start;
  std::thread waiter([&] { start = s.state.start_refresh(s.store, [&] { waiting = true; }); });
  wait_for([&] { return waiting.load(); });
  // Needs the state lock, which the waiter gives up only by waiting.
  s.state.store_tokens(s.store, pair_of("a2"), 1, 1, true);
  s.state.finish_refresh_rotation(RefreshGeneration{1, 1});
  waiter.join();
  ASSERT_TRUE(start && start->rotated);
  EXPECT_EQ(start->rotated->access_token, "a2");
  EXPECT_FALSE(start->flight.has_value());
  EXPECT_EQ(s.state.refresh_attempt(), attempts_before);
}

TEST(CredentialStateTest, ARefreshStartWaitingWakesWithTheStaleRefusalWhenTheSessionIsCleared) {
  Session s;
  s.state.begin_refresh_flight({1, 1});
  std::atomic<bool> waiting{false};
  std::atomic<bool> stale{false};
  std::thread waiter([&] {
    try {
      s.state.start_refresh(s.store, [&] { waiting = true; });
    } catch (const StaleSessionRefusal&) {
      stale = true;
    }
  });
  wait_for([&] { return waiting.load(); });
  s.state.clear_session(s.store);
  waiter.join();
  EXPECT_TRUE(stale);
}

TEST(CredentialStateTest, ARefreshStartWithoutAFlightOpensOneOnlyWithARefreshToken) {
  Session s;
  const CredentialState::RefreshStart start = s.state.start_refresh(s.store);
  EXPECT_FALSE(start.rotated.has_value());
  ASSERT_TRUE(start.flight.has_value());
  EXPECT_EQ(*start.flight, (RefreshGeneration{1, 1}));
  EXPECT_EQ(s.state.refresh_generation(), start.flight);
  EXPECT_TRUE(s.state.refresh_outstanding());
  s.state.finish_refresh_rotation(start.flight);

  s.state.store_tokens(s.store, pair_of("a2", ""), 1, 1, true);
  const CredentialState::RefreshStart none = s.state.start_refresh(s.store);
  EXPECT_FALSE(none.flight.has_value());
  EXPECT_FALSE(s.state.refresh_outstanding());
  EXPECT_EQ(none.snapshot.revision, 2u);
}

TEST(CredentialStateTest, RequireGenerationRefusesAMovedBoundaryOrRevision) {
  Session s;
  EXPECT_NO_THROW(s.state.require_generation(1, 1));
  expect_stale([&] { s.state.require_generation(1, 0); });
  expect_stale([&] { s.state.require_generation(0, 1); });
}

TEST(CredentialStateTest, ACancelledWaiterLeavesWhileAnotherFlightIsStillOut) {
  Session s;
  s.state.begin_refresh_flight({1, 1});
  std::atomic<bool> cancelled{false};
  std::atomic<int> checks{0};
  std::atomic<bool> left_with_cancellation{false};
  std::thread waiter([&] {
    try {
      s.state.wait_for_refresh_rotation(s.store, 1, 1, [&] {
        ++checks;
        if (cancelled) throw core::RuntimeError("cancelled");
      });
    } catch (const core::RuntimeError&) {
      left_with_cancellation = true;
    }
  });
  // Once it has looked twice it is waiting; the flight never ends, so only
  // the check can free it.
  wait_for([&] { return checks.load() >= 2; });
  cancelled = true;
  waiter.join();
  EXPECT_TRUE(left_with_cancellation);
  s.state.finish_refresh_rotation(RefreshGeneration{1, 1});
}

TEST(CredentialStateTest, RotationWaitWithoutAFlightAnswersAtOnce) {
  Session s;
  EXPECT_EQ(s.state.wait_for_refresh_rotation(s.store, 1, 1), std::nullopt);
  expect_stale([&] { s.state.wait_for_refresh_rotation(s.store, 0, 0); });
  expect_stale([&] { s.state.wait_for_refresh_rotation(s.store, 1, 2); });
  s.state.store_tokens(s.store, pair_of("a2"), 1, 1, true);
  EXPECT_EQ(s.state.wait_for_refresh_rotation(s.store, 1, 1)->access_token, "a2");
}

TEST(CredentialStateTest, ALiveRefreshDeadlineEndsTheWait) {
  Session s;
  s.state.begin_refresh_flight({1, 1});
  test_support::FakeMonotonicClock clock;
  const CredentialState::LiveDeadline deadline{clock.now(), &clock};
  try {
    s.state.wait_for_refresh_rotation(s.store, 1, 1, {}, deadline);
    ADD_FAILURE();
  } catch (const LiveRefreshDeadlineElapsed& error) {
    EXPECT_STREQ(error.what(), "Live credential refresh deadline elapsed.");
    EXPECT_NE(dynamic_cast<const core::TimeoutError*>(&error), nullptr);
  }
}

TEST(CredentialStateTest, AStaleFlightEndNeverEndsANewerFlight) {
  Session s;
  s.state.begin_refresh_flight({1, 2});
  s.state.finish_refresh_rotation(RefreshGeneration{1, 1});
  EXPECT_TRUE(s.state.refresh_outstanding());
  s.state.finish_refresh_rotation(std::nullopt);
  EXPECT_FALSE(s.state.refresh_outstanding());
}

// --- continuations ---

TEST(CredentialStateTest, AFailedClaimIsRestoredOnlyWithinItsSession) {
  Session s;
  s.state.remember_continuation(kUrl, "email", "ch-1", 1);
  auto [key, issued] = s.state.claim_continuation(kUrl, "email", "ch-1");
  EXPECT_EQ(issued, 1u);
  expect_stale([&] { s.state.claim_continuation(kUrl, "email", "ch-1"); });
  s.state.restore_continuation(key, issued);
  EXPECT_EQ(s.state.claim_continuation(kUrl, "email", "ch-1").second, 1u);
  s.state.restore_continuation(key, issued);

  s.state.clear_session(s.store);
  expect_stale([&] { s.state.claim_continuation(kUrl, "email", "ch-1"); });
  s.state.restore_continuation(key, issued);
  EXPECT_EQ(s.state.continuation_count(), 0u);
  expect_stale([&] { s.state.remember_continuation(kUrl, "mfa", "m", 1); });
}

TEST(CredentialStateTest, DiscardingContinuationsKeepsOtherKindsAndOrigins) {
  Session s;
  s.state.remember_continuation(kUrl, "mfa", "m1", 1);
  s.state.remember_continuation(kUrl, "mfa", "m2", 1);
  s.state.remember_continuation(kUrl, "email", "e1", 1);
  s.state.remember_continuation("https://other.example.test", "mfa", "m1", 1);
  s.state.discard_continuations(kUrl, "mfa");
  EXPECT_EQ(s.state.continuation_count(), 2u);
  s.state.discard_continuation(kUrl, "email", "e1");
  EXPECT_EQ(s.state.continuation_count(), 1u);
  EXPECT_EQ(s.state.claim_continuation("https://other.example.test", "mfa", "m1").second, 1u);
}

// --- the upgrade latch ---

TEST(CredentialStateTest, UpgradeLatchBlocksItsOriginUntilTheSessionChanges) {
  Session s;
  ProblemMembers members;
  members.extensions = core::json::Value{{"reason", "client_upgrade_required"}};
  const ConflictError refusal("conflict", 409, std::string("Update needed"), members);
  const UpgradeRequiredError latched = s.state.latch_upgrade_refusal(kUrl, 1, refusal);
  EXPECT_EQ(latched.code(), "conflict");
  EXPECT_EQ(latched.recovery_action(), std::optional<std::string_view>("upgrade_client"));

  const auto copy = s.state.upgrade_refusal(kUrl);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->status(), 409);
  EXPECT_EQ(copy->detail(), std::string("Update needed"));
  EXPECT_EQ(copy->extensions().at("reason"), "client_upgrade_required");
  EXPECT_FALSE(s.state.upgrade_refusal("https://other.example.test").has_value());
  EXPECT_THROW(s.state.require_boundary(1, kUrl), UpgradeRequiredError);
  EXPECT_NO_THROW(s.state.require_boundary(1, kUrl, /*pairing=*/true));

  s.state.store_tokens(s.store, pair_of("a2"), 1, 1, true);  // a refresh does not lift it
  EXPECT_THROW(s.state.raise_if_upgrade_required(kUrl), UpgradeRequiredError);
  s.state.store_tokens(s.store, pair_of("b1"), 1, std::nullopt, false);  // a sign-in does
  EXPECT_NO_THROW(s.state.require_boundary(2, kUrl));
  EXPECT_FALSE(s.state.upgrade_refusal(kUrl).has_value());

  // A late refusal from the old session never locks the new one.
  expect_stale([&] { s.state.latch_upgrade_refusal(kUrl, 1, refusal); });
  EXPECT_FALSE(s.state.upgrade_refusal(kUrl).has_value());
}

TEST(CredentialStateTest, LiveQuitIsSetOnceWithItsDeadline) {
  CredentialState state;
  EXPECT_FALSE(state.live_quit());
  EXPECT_EQ(state.live_quit_deadline(), std::nullopt);
  const auto deadline = std::chrono::steady_clock::time_point(12s);
  state.set_live_quit(deadline);
  state.set_live_quit(std::nullopt);
  EXPECT_TRUE(state.live_quit());
  EXPECT_EQ(state.live_quit_deadline(), deadline);
}

// --- the step-up hold ---

TEST(StepUpHoldTest, ASecondHolderWaitsForTheFirstAndSeesItsRecord) {
  CredentialState state;
  std::atomic<bool> trying{false};
  std::atomic<bool> acquired{false};
  std::int64_t seen = -1;
  std::thread second;
  {
    StepUpHold first = state.hold_step_up();
    EXPECT_EQ(first.last_completed_ns(), 0);
    second = std::thread([&] {
      trying = true;
      StepUpHold hold = state.hold_step_up();
      acquired = true;
      seen = hold.last_completed_ns();
    });
    wait_for([&] { return trying.load(); });
    // Gives a second holder that did not wait the chance to get in early.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(acquired.load());
    first.record_completed(500);
  }
  second.join();
  EXPECT_TRUE(acquired.load());
  EXPECT_EQ(seen, 500);
}

TEST(StepUpHoldTest, TheCompletionTimeNeverGoesBack) {
  CredentialState state;
  {
    StepUpHold hold = state.hold_step_up();
    hold.record_completed(900);
    hold.record_completed(100);
    EXPECT_EQ(hold.last_completed_ns(), 900);
  }
  StepUpHold later = state.hold_step_up();
  EXPECT_EQ(later.last_completed_ns(), 900);
  later.record_completed(901);
  EXPECT_EQ(later.last_completed_ns(), 901);
}

TEST(StepUpHoldTest, AMovedHoldKeepsTheLockAndTheMovedFromOneHoldsNothing) {
  CredentialState state;
  StepUpHold original = state.hold_step_up();
  StepUpHold moved = std::move(original);
  moved.record_completed(7);
  EXPECT_THROW(static_cast<void>(original.last_completed_ns()), core::RuntimeError);  // NOLINT(bugprone-use-after-move)
  EXPECT_THROW(original.record_completed(8), core::RuntimeError);                     // NOLINT(bugprone-use-after-move)
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    StepUpHold hold = state.hold_step_up();
    acquired = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(acquired.load());
  { StepUpHold released = std::move(moved); }
  other.join();
  EXPECT_TRUE(acquired.load());
}

TEST(CredentialStateTest, CancelFieldSendsNeverWaitsAndEgressWriterRevokes) {
  CredentialState state;
  CredentialState::FieldReader entered = state.enter_field_reader();
  EXPECT_EQ(entered.gate, &state.egress_gate());
  EXPECT_EQ(state.egress_gate().reader_slots(), 1u);
  {
    EgressGate::Writer cancel = state.cancel_field_sends();
    EXPECT_TRUE(cancel.timed_out());
  }
  EXPECT_EQ(state.egress_gate().generation(), 1u);
}

}  // namespace
}  // namespace elvarin::api
