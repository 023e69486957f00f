// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <thread>

#include "api_errors/problem_errors.h"
#include "api_errors/sealed_refusals.h"
#include "client_test_support.h"

namespace elvarin::api {
namespace {

using test_support::fake_backend::Fault;
using test_support::fake_backend::RouteResponse;

RouteResponse conflict(std::string_view code, const core::json::Value& extensions) {
  core::json::Value document = extensions;
  document["code"] = std::string(code);
  document["title"] = "Conflict";
  document["status"] = 409;
  return RouteResponse{409, {{"Content-Type", "application/problem+json"}}, document.dump()};
}

RouteResponse upgrade_conflict() {
  return conflict("conflict", core::json::Value{{"conflict_reason", "client_upgrade_required"}, {"min", "3.0"}});
}

class RefusalTest : public BackendClientTest {
 protected:
  void SetUp() override {
    BackendClientTest::SetUp();
    backend.state().put_pairing_session("s1", core::json::Value{{"id", "s1"}});
  }
};

TEST_F(RefusalTest, TheUpgradeLatchBlocksEveryNonPairingRequestOfEveryClone) {
  backend.fail("GET", "/v1/me", Fault::respond(upgrade_conflict()));
  ElvarinClient api = client();
  const auto first = raised<UpgradeRequiredError>([&] { api.request("GET", "/v1/me"); });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->code(), "conflict");
  EXPECT_EQ(first->status(), 409);
  EXPECT_EQ(first->extension("min")->get<std::string>(), "3.0");
  EXPECT_EQ(first->recovery_action(), "upgrade_client");
  EXPECT_TRUE(api.upgrade_required());

  ElvarinClient clone = api.clone_for_thread();
  backend.clear_requests();
  for (ElvarinClient* target : {&api, &clone}) {
    EXPECT_THROW(target->request("GET", "/v1/me"), UpgradeRequiredError);
    EXPECT_THROW(target->request("PATCH", "/v1/meetings/m1"), UpgradeRequiredError);
    EXPECT_THROW(target->refresh(), UpgradeRequiredError);
  }
  EXPECT_EQ(backend.request_count(), 0u);

  // Pairing relay paths still go out, on every clone.
  for (ElvarinClient* target : {&api, &clone}) {
    EXPECT_EQ(target->request("GET", "/v1/pairing/sessions/s1").status, 200);
  }
  EXPECT_EQ(backend.request_count(), 2u);

  // A sign-in starts a new session, in which the latch no longer applies.
  api.coordinator()->store_tokens(*store, seeded_pair(), api.credential_boundary(), std::nullopt, false);
  EXPECT_FALSE(clone.upgrade_required());
  EXPECT_EQ(clone.request("GET", "/v1/me").status, 200);
}

TEST_F(RefusalTest, ARefreshKeepsTheLatch) {
  backend.fail("GET", "/v1/me", Fault::respond(upgrade_conflict()));
  ElvarinClient api = client();
  EXPECT_THROW(api.request("GET", "/v1/me"), UpgradeRequiredError);
  // A pairing request's refresh is exempt from the latch; the latch survives it.
  api.refresh({}, /*pairing=*/true);
  EXPECT_TRUE(api.upgrade_required());
}

TEST_F(RefusalTest, ALateUpgradeRefusalFromAnOldSessionLatchesNothing) {
  ElvarinClient api = client();
  backend.route("GET", "/v1/late", [&](const test_support::fake_backend::RouteRequest&) {
    // The session changes while the refusal is on its way back.
    api.coordinator()->clear_session(*store);
    store->save(seeded_pair());
    return upgrade_conflict();
  });
  EXPECT_THROW(api.request("GET", "/v1/late"), StaleSessionRefusal);
  EXPECT_FALSE(api.upgrade_required());
}

struct RoutingCase {
  const char* name;
  const char* path;
  int status;
  const char* code;
  const char* extensions;  // JSON object
  const char* expected_type;
};
void PrintTo(const RoutingCase& c, std::ostream* out) { *out << c.name; }

class RoutingTest : public RefusalTest, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(RoutingTest, TypesTheRefusal) {
  const RoutingCase& c = GetParam();
  const std::string path = c.path;
  backend.route("GET", path.substr(0, path.find('?')), [&](const test_support::fake_backend::RouteRequest&) {
    RouteResponse response = conflict(c.code, core::json::Value::parse(c.extensions));
    response.status = c.status;
    return response;
  });
  ElvarinClient api = client();
  try {
    api.request("GET", c.path);
    ADD_FAILURE() << "succeeded";
  } catch (const ElvarinAPIError& error) {
    EXPECT_EQ(error.type_token(), c.expected_type);
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.status(), c.status);
  }
  EXPECT_FALSE(api.upgrade_required());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RoutingTest,
    ::testing::Values(RoutingCase{"NotReadyByCode", "/v1/x", 409, "sealed_v2_ready_refused", "{}",
                                  "SealedV2NotReadyError"},
                      RoutingCase{"NotReadyWinsOverUpgrade", "/v1/x", 409, "conflict",
                                  R"({"conflict_reason":"client_upgrade_required","hint":"sealed_v2_ready_refused"})",
                                  "SealedV2NotReadyError"},
                      RoutingCase{"SealObjectsKeepTheirOwnType", "/v1/me/seal/objects?x=1", 409,
                                  "sealed_v2_ready_refused", "{}", "SealedV2ReadyRefusedError"},
                      RoutingCase{"ContentSealed", "/v1/x", 409, "content_sealed", "{}", "ContentSealedError"},
                      RoutingCase{"PairingLeftAlone", "/v1/pairing/x", 409, "conflict",
                                  R"({"conflict_reason":"client_upgrade_required"})", "ConflictError"},
                      RoutingCase{"OnlyA409Latches", "/v1/x", 400, "conflict",
                                  R"({"conflict_reason":"client_upgrade_required"})", "ConflictError"},
                      RoutingCase{"OtherConflictsUnchanged", "/v1/x", 409, "conflict", R"({"conflict_reason":"other"})",
                                  "ConflictError"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RefusalTest, SealingNotStartedTellsTheCallbackInstalledWhenTheRequestBegan) {
  backend.route("GET", "/v1/x", [](const test_support::fake_backend::RouteRequest&) {
    return conflict("sealing_not_started", core::json::Value{{"reason", "keys_missing"}});
  });
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> told;
  ClientOptions built = options();
  built.account_id = "acct-1";
  built.on_sealing_refusal = [&](const std::optional<std::string>& account, const std::optional<std::string>& reason) {
    told.emplace_back(account, reason);
    throw std::runtime_error("the host's own failure never masks the refusal");
  };
  ElvarinClient api(built);
  EXPECT_THROW(api.request("GET", "/v1/x"), SealingNotStartedError);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].first, "acct-1");
  EXPECT_EQ(told[0].second, "keys_missing");

  // With the binding of another session, the authority reader names the account.
  api.set_account_binding(AccountBinding{99, "stale"});
  EXPECT_THROW(api.request("GET", "/v1/x"), SealingNotStartedError);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1].first, std::nullopt);
}

TEST_F(RefusalTest, ASignInDuringAnAuthenticatedRequestFailsItEvenOnA200) {
  ElvarinClient api = client();
  ElvarinClient other = api.clone_for_thread();
  // Another clone signs in (on the server's thread) while the read is in flight.
  backend.route("GET", "/v1/account-read", [&](const test_support::fake_backend::RouteRequest&) {
    other.coordinator()->store_tokens(*other.token_store(), seeded_pair(), other.credential_boundary(), std::nullopt,
                                      false);
    return test_support::fake_backend::json_response(200, core::json::Value{{"id", "acct-1"}});
  });
  const auto error = raised<StaleSessionRefusal>([&] { api.request("GET", "/v1/account-read"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), "unauthorized");
  EXPECT_EQ(error->status(), 401);
  EXPECT_EQ(error->detail(), "The account session changed while this request was in progress.");
  // The refusal is local: the new session stays signed in.
  EXPECT_EQ(api.credential_boundary(), 1u);
  EXPECT_TRUE(store->load().has_value());
}

}  // namespace
}  // namespace elvarin::api
