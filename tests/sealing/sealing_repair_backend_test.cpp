// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The whole sealing path against the fake backend: the client's sealing
// routes, the content-mode provider over a real latch, the transition, the
// confirming repair transport and the owner, up to a sealed account; and a
// backend that cannot be reached.
#include <gtest/gtest.h>

#include <mutex>

#include "api/client/elvarin_client.h"
#include "api/session/token_store.h"
#include "latch_fixture.h"
#include "net/curl_transport.h"
#include "sealing/content_mode_provider.h"
#include "sealing/sealing_repair_owner.h"
#include "sealing/sealing_repair_transport.h"
#include "sealing/sealing_transition_client.h"
#include "support/fake_backend/fake_backend.h"
#include "support/fake_clock.h"

namespace elvarin::sealing {
namespace {

// Runs the real client over curl against a local fake backend and takes an account from plaintext
// to ready, or to a pause or a wait for the network when the server stalls or is gone. Each test
// starts sealing through a transition of its own and then hands the repair to an owner built from
// services(). The transitions share one post budget, so the test's direct calls and the owner's
// requests count together. That budget reads the fake clock which the injected wait advances, so
// long delays take no real time.
class RepairBackendTest : public LatchFolderTest {
 protected:
  void SetUp() override {
    backend.start();
    const auto tokens = backend.accounts().seeded().tokens;
    api::ClientOptions options;
    options.base_url = backend.base_url();
    options.token_store = std::make_shared<api::InMemoryTokenStore>(
        api::TokenPair{tokens.access_token, tokens.refresh_token, std::chrono::seconds(tokens.expires_in)});
    options.timeout = api::Seconds(10.0);
    options.transport = [] { return std::make_unique<net::CurlTransport>(); };
    client = std::make_shared<api::ElvarinClient>(std::move(options));
    latch = fresh();
    ContentModeProviderOptions provider_options;
    provider_options.account_provider = [] { return std::optional<std::string>(kAccount); };
    provider_options.latch = latch.get();
    provider_options.warn = [](std::string_view) {};
    provider = std::make_unique<ContentModeProvider>(std::move(provider_options));
  }
  void TearDown() override { backend.stop(); }

  std::shared_ptr<SealingTransition> transition(std::shared_ptr<SealingTransitionClient> over) {
    SealingTransitionOptions options;
    options.account_provider = [] { return std::optional<std::string>(kAccount); };
    options.custody_state_provider = [] { return custody::CustodyState::FULL; };
    options.mode_provider = observed_refresh(*provider);
    options.post_budget = budget;
    return std::make_shared<SealingTransition>(std::move(over), std::move(options));
  }
  SealingRepairServices services() {
    SealingRepairServices s;
    s.current_session = [] { return std::optional<RepairSession>(RepairSession{kAccount, 1}); };
    s.credential_boundary = [this] { return client->credential_boundary(); };
    s.client_factory = [this] {
      // The owner gets a clone for its own threads, so it does not share the client object that
      // the test thread uses.
      return std::make_shared<KeyRoutesSealingClient>(std::make_shared<api::ElvarinClient>(client->clone_for_thread()));
    };
    s.transport_factory = [this](std::shared_ptr<SealingTransitionClient> fenced) {
      return std::make_unique<ConfirmingRepairTransport>(transition(std::move(fenced)));
    };
    s.clock = &clock;
    // Time passes only through the owner's waits, for the budget too.
    s.wait = [this](api::Seconds delay, const std::function<bool()>&) {
      std::lock_guard guard(mutex);
      waits.push_back(delay.count());
      clock.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(delay));
    };
    return s;
  }
  void plaintext(int count) {
    backend.keys().with([&](auto& data) {
      auto& sealing = data.accounts[kAccount].sealing;
      // The ids m0, m1 and so on keep the objects distinct, so the remaining total equals count.
      for (int i = 0; i < count; ++i) sealing.plaintext.insert({"transcript", "m" + std::to_string(i)});
    });
  }
  std::size_t posts(std::string_view path) { return backend.requests_to("POST", path).size(); }

  test_support::fake_backend::FakeBackend backend;
  std::shared_ptr<api::ElvarinClient> client;
  // Declared before provider, which holds a bare pointer to it: members are destroyed in reverse
  // order, so the provider goes first.
  std::unique_ptr<AccountModeLatch> latch;
  std::unique_ptr<ContentModeProvider> provider;
  test_support::FakeMonotonicClock clock;
  // Built from clock, so it has to be declared after it.
  std::shared_ptr<SealingPostBudget> budget = std::make_shared<SealingPostBudget>(clock);
  std::mutex mutex;
  std::vector<double> waits;
};

TEST_F(RepairBackendTest, AnAccountWithPlaintextIsStartedRepairedSealedAndMadeReady) {
  plaintext(60);
  auto bound = transition(std::make_shared<KeyRoutesSealingClient>(client));
  EXPECT_EQ(bound->refresh().kind, StageKind::NOT_STARTED);
  EXPECT_EQ(bound->start_sealing(true, true).kind, StageKind::MIGRATING);
  // The server refuses the seal while objects remain.
  EXPECT_EQ(bound->seal_account(), (TransitionStage{StageKind::MIGRATING, 60, std::nullopt, std::nullopt}));

  auto owner = SealingRepairOwner::create(kAccount, 1, services());
  EXPECT_EQ(owner->run(), RepairOwnerState::SEALED);
  EXPECT_EQ(owner->progress(), (SealingProgress{60, 0}));
  EXPECT_EQ(posts("/v1/me/seal/objects"), 3u);  // 25, 25 and 10
  EXPECT_TRUE(waits.empty());
  owner->cancel();
  // The deadline uses the real steady clock and not the fake one, because it bounds how long
  // actual threads may take to end.
  EXPECT_TRUE(owner->wait_for_threads(std::chrono::steady_clock::now() + std::chrono::seconds(30)));

  // The owner sealed the account through transitions of its own, so bound asks the server again
  // before it reports the account ready.
  EXPECT_EQ(bound->refresh().kind, StageKind::SEALED);
  EXPECT_EQ(bound->mark_sealed_v2_ready().kind, StageKind::V2_READY);
  EXPECT_EQ(posts("/v1/me/sealed-v2-ready"), 1u);
}

TEST_F(RepairBackendTest, AServerThatNeverFinishesEndsPausedAfterThreeStalls) {
  plaintext(3);
  auto bound = transition(std::make_shared<KeyRoutesSealingClient>(client));
  ASSERT_EQ(bound->refresh().kind, StageKind::NOT_STARTED);
  ASSERT_EQ(bound->start_sealing(true, true).kind, StageKind::MIGRATING);
  // Every object conflicts forever: nothing is ever sealed.
  backend.route("POST", "/v1/me/seal/objects", [](const test_support::fake_backend::RouteRequest& request) {
    // Echoes each object back as a conflict inside a 200 answer. The requests themselves succeed,
    // so the run stalls for lack of progress and not through a transport failure.
    const auto body = core::json::parse_strict(request.request.body, request.request.body.size());
    core::json::Value results = core::json::Value::array();
    for (const auto& entry : body.at("objects")) {
      results.push_back({{"obj", entry.at("obj")}, {"id", entry.at("id")}, {"outcome", "conflict"}});
    }
    return test_support::fake_backend::json_response(200, core::json::Value{{"results", results}});
  });
  auto owner = SealingRepairOwner::create(kAccount, 1, services());
  EXPECT_EQ(owner->run(), RepairOwnerState::PAUSED);
  // Stall sleeps of 2 and 4 s; in the third slice the account's 30 POSTs
  // (start, then per slice a seal, ten batches and a seal) are spent 6 s
  // after the first, so the run sleeps the exact 54 s the budget names.
  EXPECT_EQ(waits, (std::vector<double>{2.0, 4.0, 54.0}));
  // Ten batches in each of three slices. The budget ran out after the start, two slices of 12
  // posts, a seal and four batches, 1 + 24 + 1 + 4 = 30; the last six batches went out after the
  // 54 s wait.
  EXPECT_EQ(posts("/v1/me/seal/objects"), 30u);
}

TEST_F(RepairBackendTest, AnUnreachableBackendWaitsForTheNetwork) {
  plaintext(3);
  auto bound = transition(std::make_shared<KeyRoutesSealingClient>(client));
  ASSERT_EQ(bound->refresh().kind, StageKind::NOT_STARTED);
  ASSERT_EQ(bound->start_sealing(true, true).kind, StageKind::MIGRATING);
  // Stopped only after sealing has started, so the lost connection is the one thing that can hold
  // the owner up.
  backend.stop();
  auto owner = SealingRepairOwner::create(kAccount, 1, services());
  EXPECT_EQ(owner->run(), RepairOwnerState::WAITING_FOR_NETWORK);
  owner->cancel();
  EXPECT_TRUE(owner->wait_for_threads(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  std::lock_guard guard(mutex);
  // The list may be empty because cancel can come before the background probe reaches its first
  // wait. If a wait was recorded, the first must be the probe's 15 s; a back-off would have put 2
  // s there.
  EXPECT_TRUE(waits.empty() || waits.front() == 15.0);  // no back-off: offline at the first confirmation
}

}  // namespace
}  // namespace elvarin::sealing
