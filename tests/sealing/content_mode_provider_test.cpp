// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The content-mode provider over a real latch folder and the client's
// content-mode read against the fake backend: the nine outcomes, the fault
// policy of its answer, readiness, joined refreshes, and the egress guard
// that takes its authority from it.
#include "sealing/content_mode_provider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/routes/key_routes.h"
#include "api/routes/key_routes_client.h"
#include "api/session/token_store.h"
#include "latch_fixture.h"
#include "net/curl_transport.h"
#include "sealing/egress_authority.h"
#include "sealing_vocabulary/sealed_field_egress_refused.h"
#include "support/fake_backend/fake_backend.h"
#include "support/raised.h"

namespace elvarin::sealing {
namespace {

using core::json::Value;
using test_support::raised;
using test_support::fake_backend::Fault;
using test_support::fake_backend::json_response;
using test_support::fake_backend::RouteResponse;
using Notice = std::pair<std::optional<std::string>, bool>;

class ProviderTest : public LatchFolderTest {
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
    options.authority = provider_authority_later();
    client = std::make_shared<api::ElvarinClient>(std::move(options));
    pipeline = std::make_unique<api::KeyClientPipeline>(client);
    routes = std::make_unique<api::KeyRoutes>(*pipeline);
    latch = fresh();
    build_provider();
  }
  void TearDown() override { backend.stop(); }

  void build_provider() {
    ContentModeProviderOptions options;
    options.account_provider = [this]() -> std::optional<std::string> {
      if (account_raises) throw core::RuntimeError("no configuration");
      return account;
    };
    options.latch = latch.get();
    options.clock = [this] { return clock_seconds.load(); };
    options.warn = [this](std::string_view line) { warnings.emplace_back(line); };
    options.transport_confirmation_observer = [this](const std::optional<std::string>& id, bool confirmed) {
      notices.emplace_back(id, confirmed);
      revoke(id, confirmed);
    };
    provider = std::make_shared<ContentModeProvider>(std::move(options));
  }

  // The client is built before the provider: its authority reads the
  // provider the fixture holds at the time of each request.
  api::AuthorityReader provider_authority_later() {
    return [this](std::uint64_t boundary) { return provider_authority(provider, registry)(boundary); };
  }

  ContentModeFetch fetch() {
    return [this](const std::string&) {
      ++fetches;
      return routes->fetch_content_mode(client->credential_boundary());
    };
  }
  void script(Fault fault) { backend.fail("GET", "/v1/me/content-mode", std::move(fault)); }
  void sealing(std::string mode, bool v2_ready = false) {
    backend.keys().with([&](auto& data) {
      auto& state = data.accounts[kAccount].sealing;
      state.content_mode = mode;
      state.sealed_v2_ready = v2_ready;
    });
  }

  test_support::fake_backend::FakeBackend backend;
  std::shared_ptr<api::ElvarinClient> client;
  std::unique_ptr<api::KeyClientPipeline> pipeline;
  std::unique_ptr<api::KeyRoutes> routes;
  std::unique_ptr<AccountModeLatch> latch;
  std::shared_ptr<TransportAuthorityRegistry> registry = std::make_shared<TransportAuthorityRegistry>();
  std::function<void(const std::optional<std::string>&, bool)> revoke = [](const auto&, bool) {};
  std::shared_ptr<ContentModeProvider> provider;
  std::optional<std::string> account = std::string(kAccount);
  bool account_raises = false;
  std::atomic<double> clock_seconds{1000.0};
  std::atomic<int> fetches{0};
  std::vector<std::string> warnings;
  std::vector<Notice> notices;
};

Value problem(int status, std::string_view code, const Value& extensions = Value::object()) {
  Value document = extensions;
  document["code"] = code;
  document["title"] = "Refused";
  document["status"] = status;
  return document;
}

RouteResponse problem_answer(int status, std::string_view code, const Value& extensions = Value::object()) {
  return RouteResponse{
      status, {{"Content-Type", "application/problem+json"}}, problem(status, code, extensions).dump()};
}

struct OutcomeCase {
  const char* name;
  std::function<Fault()> fault;  // none: the route's own answer
  RefreshOutcome outcome;
  ContentMode answer;     // what answer() gives afterwards (nothing persisted before)
  bool gate_open;         // authoritative_read_settled afterwards
  bool reservation_left;  // a fetch that raised leaves the latch's reservation
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class ProviderOutcomeTest : public ProviderTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ProviderOutcomeTest, EachAnswerOfTheRouteGivesItsOutcome) {
  const OutcomeCase& c = GetParam();
  if (c.fault) script(c.fault());
  EXPECT_EQ(provider->answer(), (ContentModeAnswer{kAccount, ContentMode::PLAINTEXT}));
  EXPECT_FALSE(provider->authoritative_read_settled(kAccount));
  const RefreshOutcome outcome = provider->refresh(fetch());
  EXPECT_EQ(outcome, c.outcome) << to_token(outcome);
  EXPECT_EQ(is_settled(outcome), c.outcome == RefreshOutcome::SETTLED);
  EXPECT_EQ(backend.requests_to("GET", "/v1/me/content-mode").size(), 1u);
  EXPECT_EQ(provider->answer(), (ContentModeAnswer{kAccount, c.answer}));
  EXPECT_EQ(provider->authoritative_read_settled(kAccount), c.gate_open);
  EXPECT_EQ(exists(".reservation"), c.reservation_left);
  // Only a settled plaintext read confirms plaintext for transport.
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back(), (Notice{kAccount, outcome == RefreshOutcome::SETTLED}));
  // Nothing client-side ever persisted a floor.
  EXPECT_NE(fresh()->durable_floor(kAccount), ContentMode::SEALED);
}

INSTANTIATE_TEST_SUITE_P(
    Route, ProviderOutcomeTest,
    ::testing::Values(
        OutcomeCase{"settled", nullptr, RefreshOutcome::SETTLED, ContentMode::PLAINTEXT, true, false},
        OutcomeCase{"not_found_problem", [] { return Fault::problem(404, "not_found"); }, RefreshOutcome::GATE_CLOSED,
                    ContentMode::PLAINTEXT, true, true},
        OutcomeCase{"bare_404",
                    [] {
                      return Fault::respond(RouteResponse{404, {{"Content-Type", "text/html"}}, "<html/>"});
                    },
                    RefreshOutcome::TRANSIENT, ContentMode::PLAINTEXT, true, true},
        OutcomeCase{"unauthorized", [] { return Fault::problem(401, "unauthorized"); }, RefreshOutcome::AUTH_FAULT,
                    ContentMode::PLAINTEXT, false, true},
        OutcomeCase{"forbidden", [] { return Fault::problem(403, "forbidden"); }, RefreshOutcome::AUTH_FAULT,
                    ContentMode::PLAINTEXT, false, true},
        OutcomeCase{"content_sealed", [] { return Fault::problem(409, "content_sealed"); },
                    RefreshOutcome::CONTENT_SEALED, ContentMode::SEALING, true, true},
        OutcomeCase{"upgrade_conflict",
                    [] {
                      return Fault::respond(
                          problem_answer(409, "conflict", Value{{"conflict_reason", "client_upgrade_required"}}));
                    },
                    RefreshOutcome::UPGRADE_REQUIRED, ContentMode::PLAINTEXT, false, true},
        OutcomeCase{"unavailable", [] { return Fault::problem(503, "provider_unavailable"); },
                    RefreshOutcome::TRANSIENT, ContentMode::PLAINTEXT, true, true},
        OutcomeCase{
            "no_sealing_enabled",
            [] {
              return Fault::respond(json_response(200, Value{{"account_id", kAccount}, {"content_mode", "sealed"}}));
            },
            RefreshOutcome::MALFORMED, ContentMode::PLAINTEXT, false, false},
        OutcomeCase{"another_account",
                    [] {
                      return Fault::respond(json_response(
                          200,
                          Value{{"account_id", kOtherAccount}, {"content_mode", "sealed"}, {"sealing_enabled", true}}));
                    },
                    RefreshOutcome::ACCOUNT_MISMATCH, ContentMode::PLAINTEXT, false, false}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

TEST_F(ProviderTest, SignedOutAndUnkeyableAccountsNeverFetch) {
  account.reset();
  EXPECT_EQ(provider->answer(), ContentModeAnswer{});
  EXPECT_EQ(provider->refresh(fetch()), RefreshOutcome::MALFORMED);
  account_raises = true;
  EXPECT_EQ(provider->answer(), ContentModeAnswer{});
  EXPECT_EQ(provider->refresh(fetch()), RefreshOutcome::MALFORMED);
  EXPECT_EQ(fetches, 0);
  EXPECT_EQ(provider->transport_facts().reported_account_id, std::nullopt);

  account_raises = false;
  account = std::string("  ") + kAccount + " ";
  EXPECT_EQ(provider->answer(), (ContentModeAnswer{account, ContentMode::PLAINTEXT}));  // verbatim
  EXPECT_EQ(provider->refresh(fetch()), RefreshOutcome::MALFORMED);  // the latch refuses the untrimmed id

  account = "not-an-account";
  EXPECT_EQ(provider->answer(), (ContentModeAnswer{account, ContentMode::PLAINTEXT}));
  EXPECT_EQ(provider->answer(), (ContentModeAnswer{account, ContentMode::PLAINTEXT}));
  EXPECT_TRUE(provider->authoritative_read_settled(*account));
  EXPECT_EQ(warnings, std::vector<std::string>{"content mode unavailable: unkeyable_account_id"});  // once
  EXPECT_TRUE(std::find(notices.begin(), notices.end(), Notice{std::nullopt, false}) != notices.end());
}

TEST_F(ProviderTest, APersistedFloorIsSeededAndADamagedOneAnswersSealedUntilASettledRead) {
  write(".json", line("sealing"));
  write(".seal", line("sealing") + "\n");
  latch = fresh();
  build_provider();
  EXPECT_EQ(provider->answer(), (ContentModeAnswer{kAccount, ContentMode::SEALING}));
  EXPECT_TRUE(provider->authoritative_read_settled(kAccount));  // persisted above plaintext

  write(".json", "{broken");
  latch = fresh();
  build_provider();
  EXPECT_EQ(provider->answer(), (ContentModeAnswer{kAccount, ContentMode::SEALED}));
  EXPECT_TRUE(provider->transport_facts().damaged);
  EXPECT_FALSE(provider->authoritative_read_settled(kAccount));
  EXPECT_EQ(warnings, std::vector<std::string>{"content mode unavailable: uninterpretable_persisted_floor"});
  EXPECT_EQ(transport_authority([&] { return provider->transport_facts(); }, 1, *registry).authority,
            FieldAuthority::UNRESOLVED);

  // A damaged latch refuses the read: the account is re-seeded, still sealed.
  EXPECT_EQ(provider->refresh(fetch()), RefreshOutcome::STORAGE_FAULT);
  EXPECT_EQ(provider->answer(), (ContentModeAnswer{kAccount, ContentMode::SEALED}));

  // Repaired (here by hand) storage and a settled read clear the damage.
  write(".json", line("sealing"));
  EXPECT_EQ(provider->refresh(fetch()), RefreshOutcome::SETTLED);
  EXPECT_EQ(provider->answer(), (ContentModeAnswer{kAccount, ContentMode::SEALING}));
  EXPECT_FALSE(provider->transport_facts().damaged);
}

TEST_F(ProviderTest, AFloorGoingDownOnTheServerNeverLowersTheAnswer) {
  sealing("sealed", true);
  EXPECT_EQ(provider->refresh(fetch()), RefreshOutcome::SETTLED);
  EXPECT_EQ(provider->answer(), (ContentModeAnswer{kAccount, ContentMode::SEALED}));
  sealing("plaintext");
  EXPECT_EQ(provider->refresh(fetch()), RefreshOutcome::STORAGE_FAULT);  // the latch's rollback refusal
  EXPECT_EQ(provider->answer(), (ContentModeAnswer{kAccount, ContentMode::SEALED}));
  EXPECT_EQ(fresh()->durable_floor(kAccount), ContentMode::SEALED);
}

TEST_F(ProviderTest, ReadinessIsReadyOnlyForAFreshSettledSealedBody) {
  EXPECT_EQ(provider->sealed_v2_ready(), SealedV2Readiness::UNKNOWN);
  sealing("sealing", true);
  EXPECT_EQ(provider->refresh(fetch()), RefreshOutcome::SETTLED);
  EXPECT_EQ(provider->sealed_v2_ready(), SealedV2Readiness::UNKNOWN);  // true, but not sealed
  sealing("sealed", false);
  EXPECT_EQ(provider->refresh(fetch()), RefreshOutcome::SETTLED);
  EXPECT_EQ(provider->sealed_v2_ready(), SealedV2Readiness::NOT_READY);
  sealing("sealed", true);
  const auto [outcome, body] = provider->refresh_with_observation(fetch());
  EXPECT_EQ(outcome, RefreshOutcome::SETTLED);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["sealed_v2_ready"], true);
  EXPECT_EQ(provider->sealed_v2_ready(), SealedV2Readiness::READY);
  EXPECT_TRUE(is_ready(provider->sealed_v2_ready()));
  clock_seconds = clock_seconds + 59.9;
  EXPECT_EQ(provider->sealed_v2_ready(), SealedV2Readiness::READY);
  clock_seconds = clock_seconds + 0.1;
  EXPECT_EQ(provider->sealed_v2_ready(), SealedV2Readiness::UNKNOWN);

  clock_seconds = 1000.0;
  EXPECT_EQ(provider->refresh(fetch()), RefreshOutcome::SETTLED);
  account = kOtherAccount;  // a change of account drops it at once
  EXPECT_EQ(provider->sealed_v2_ready(), SealedV2Readiness::UNKNOWN);
}

TEST_F(ProviderTest, ConcurrentRefreshesJoinOneFetch) {
  std::mutex mutex;
  std::condition_variable changed;
  bool second_started = false;
  bool release = false;
  std::pair<RefreshOutcome, std::optional<Value>> joined;
  std::thread second;
  const ContentModeFetch leader = [&](const std::string& id) {
    second = std::thread([&] {
      {
        std::lock_guard lock(mutex);
        second_started = true;
      }
      changed.notify_all();
      joined = provider->refresh_with_observation(fetch());
    });
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return second_started; });
    // Let the second refresh find this flight before it ends.
    changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return release; });
    lock.unlock();
    return fetch()(id);
  };
  const auto first = provider->refresh_with_observation(leader);
  second.join();
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(first.first, RefreshOutcome::SETTLED);
  EXPECT_EQ(joined.first, RefreshOutcome::SETTLED);
  ASSERT_TRUE(first.second);
  EXPECT_EQ(joined.second, first.second);
}

TEST_F(ProviderTest, TheClientsFieldAuthorityComesFromTheProvider) {
  // The window's wiring: revocations clear the registry inside the
  // client's zero-wait cancellation of field sends.
  revoke = revoking_observer(registry, [this] { return client->cancel_field_sends(); });
  const auto send_title = [&] {
    api::RequestOptions options;
    options.json = Value{{"title", "Quarterly review"}};
    client->request("POST", "/v1/meetings", options);
  };
  const auto refused = [&] {
    const std::size_t before = backend.requests_to("POST", "/v1/meetings").size();
    const auto error = raised<SealedFieldEgressRefused>(send_title);
    EXPECT_EQ(backend.requests_to("POST", "/v1/meetings").size(), before);  // nothing left the device
    return error ? std::optional(error->authority()) : std::nullopt;
  };

  EXPECT_EQ(refused(), FieldAuthority::UNRESOLVED);  // no floor yet
  const std::uint64_t boundary = client->credential_boundary();
  ASSERT_EQ(provider->refresh(fetch()), RefreshOutcome::SETTLED);
  registry->record_plaintext(kAccount, boundary);  // as the protection host does
  try {
    send_title();
  } catch (const SealedFieldEgressRefused&) {
    ADD_FAILURE() << "a confirmed plaintext account sends its title";
  } catch (const core::Error&) {
    // The fake backend's own answer to the body does not matter here.
  }
  EXPECT_EQ(backend.requests_to("POST", "/v1/meetings").size(), 1u);

  provider->observe_content_sealed(kAccount);  // revokes and raises the floor
  EXPECT_EQ(refused(), FieldAuthority::PROTECTED_AFFIRMED);
  EXPECT_EQ(provider->answer(), (ContentModeAnswer{kAccount, ContentMode::SEALING}));
  EXPECT_EQ(provider->session_floor(kAccount), ContentMode::SEALING);
  EXPECT_FALSE(registry->confirmed(kAccount, boundary));
}

}  // namespace
}  // namespace elvarin::sealing
