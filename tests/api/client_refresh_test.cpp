// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "api_errors/problem_errors.h"
#include "client_test_support.h"

namespace elvarin::api {
namespace {

using test_support::fake_backend::Fault;
using test_support::fake_backend::RouteRequest;
using test_support::fake_backend::RouteResponse;

class RefreshTest : public BackendClientTest {
 protected:
  std::size_t sends(std::string_view method, std::string_view path) const {
    return backend.requests_to(method, path).size();
  }
};

TEST_F(RefreshTest, AnExpiryCostsOneRefreshAndOneReplay) {
  backend.accounts().expire_access_token();
  ElvarinClient api = client();
  const Response response = api.request("GET", "/v1/me");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(sends("GET", "/v1/me"), 2u);
  EXPECT_EQ(sends("POST", "/v1/auth/refresh"), 1u);

  const auto refresh = backend.requests_to("POST", "/v1/auth/refresh").at(0);
  EXPECT_FALSE(refresh.has_header("Authorization"));
  EXPECT_EQ(core::json::Value::parse(refresh.body),
            core::json::Value::parse(R"({"refresh_token":")" + std::string("fake-refresh-1") + "\"}"));
  const auto replay = backend.requests_to("GET", "/v1/me").at(1);
  EXPECT_EQ(replay.header("Authorization"), "Bearer " + backend.accounts().seeded().tokens.access_token);
  // A refresh moves only the revision.
  EXPECT_EQ(api.coordinator()->boundary(), 0u);
  EXPECT_EQ(api.coordinator()->revision(), 1u);
  EXPECT_EQ(store->load()->access_token, backend.accounts().seeded().tokens.access_token);
}

TEST_F(RefreshTest, ASecondExpiryOnTheReplayClearsTheSession) {
  backend.fail("GET", "/v1/me", Fault::problem(401, "token_expired", "Expired"));
  backend.fail("GET", "/v1/me", Fault::problem(401, "token_expired", "Expired"));
  ElvarinClient api = client();
  EXPECT_THROW(api.request("GET", "/v1/me"), TokenExpiredError);
  EXPECT_EQ(sends("GET", "/v1/me"), 2u);
  EXPECT_EQ(sends("POST", "/v1/auth/refresh"), 1u);
  // The refresh stored a pair (revision 1); the clear moved both counters once.
  EXPECT_EQ(api.coordinator()->boundary(), 1u);
  EXPECT_EQ(api.coordinator()->revision(), 2u);
  EXPECT_FALSE(store->load().has_value());
}

TEST_F(RefreshTest, TwoClonesMeetingTheSameExpiryMakeOneRefresh) {
  backend.accounts().expire_access_token();
  // The first two reads wait for each other, so both are refused for the same token.
  auto both_arrived = std::make_shared<std::barrier<>>(2);
  auto arrivals = std::make_shared<std::atomic<int>>(0);
  backend.route("GET", "/v1/me", [both_arrived, arrivals](const RouteRequest& request) -> RouteResponse {
    if (arrivals->fetch_add(1) < 2) both_arrived->arrive_and_wait();
    const std::string id = request.state.require_bearer(request);
    return test_support::fake_backend::json_response(200, core::json::Value{{"id", id}});
  });
  ElvarinClient parent = client();
  ElvarinClient first = parent.clone_for_thread();
  ElvarinClient second = parent.clone_for_thread();
  std::atomic<int> succeeded{0};
  std::thread a([&] { succeeded += first.request("GET", "/v1/me").status == 200; });
  std::thread b([&] { succeeded += second.request("GET", "/v1/me").status == 200; });
  a.join();
  b.join();
  EXPECT_EQ(succeeded.load(), 2);
  EXPECT_EQ(sends("POST", "/v1/auth/refresh"), 1u);
  const auto reads = backend.requests_to("GET", "/v1/me");
  ASSERT_EQ(reads.size(), 4u);
  // Both replays carried the pair the one refresh stored.
  const std::string fresh = "Bearer " + backend.accounts().seeded().tokens.access_token;
  EXPECT_EQ(reads[2].header("Authorization"), fresh);
  EXPECT_EQ(reads[3].header("Authorization"), fresh);
  EXPECT_EQ(parent.coordinator()->revision(), 1u);
}

TEST_F(RefreshTest, AnyOtherAuthenticated401SignsTheSessionOut) {
  backend.fail("GET", "/v1/me", Fault::problem(401, "unauthorized", "Unauthorized"));
  ElvarinClient api = client();
  EXPECT_THROW(api.request("GET", "/v1/me"), UnauthorizedError);
  EXPECT_EQ(sends("POST", "/v1/auth/refresh"), 0u);
  EXPECT_EQ(api.coordinator()->boundary(), 1u);
  EXPECT_FALSE(store->load().has_value());
}

TEST_F(RefreshTest, A401ForATokenAnotherThreadAlreadyReplacedLeavesTheSessionSignedIn) {
  ElvarinClient api = client();
  // While the refused request is in flight, another clone stores a newer pair.
  backend.route("GET", "/v1/me", [&](const RouteRequest&) -> RouteResponse {
    api.coordinator()->store_tokens(*store, TokenPair{"newer", "newer-refresh", std::chrono::seconds(60)}, 0, 0,
                                    /*refresh=*/true);
    return test_support::fake_backend::problem_response(401, "unauthorized", "Unauthorized");
  });
  EXPECT_THROW(api.request("GET", "/v1/me"), UnauthorizedError);
  EXPECT_EQ(api.coordinator()->boundary(), 0u);
  EXPECT_EQ(store->load()->access_token, "newer");
}

TEST_F(RefreshTest, ARefreshRefusedWith401ClearsTheSession) {
  backend.accounts().expire_access_token();
  backend.fail("POST", "/v1/auth/refresh", Fault::problem(401, "invalid_token", "Invalid token"));
  ElvarinClient api = client();
  const auto error = raised<ElvarinAPIError>([&] { api.request("GET", "/v1/me"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), "invalid_token");
  EXPECT_EQ(sends("GET", "/v1/me"), 1u);
  EXPECT_EQ(api.coordinator()->boundary(), 1u);
  EXPECT_FALSE(store->load().has_value());
  // The failed flight is recorded for joiners, and no flight stays open.
  ASSERT_TRUE(api.coordinator()->refresh_failure() == std::nullopt);
  EXPECT_FALSE(api.coordinator()->refresh_outstanding());
}

TEST_F(RefreshTest, ARefreshWithoutAStoredRefreshTokenSignsOut) {
  store->save(TokenPair{seeded_pair().access_token, "", std::chrono::seconds(60)});
  ElvarinClient api = client();
  const auto error = raised<UnauthorizedError>([&] { api.refresh(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->detail(), "No refresh token is stored; sign in again.");
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_EQ(api.coordinator()->boundary(), 1u);
}

TEST_F(RefreshTest, TwoDirectRefreshesRotateThePairTwice) {
  ElvarinClient api = client();
  const TokenPair first = api.refresh();
  const TokenPair second = api.refresh();
  EXPECT_NE(first.refresh_token, second.refresh_token);
  EXPECT_EQ(sends("POST", "/v1/auth/refresh"), 2u);
  EXPECT_EQ(api.coordinator()->revision(), 2u);
  EXPECT_EQ(*store->load(), second);
}

TEST_F(RefreshTest, AFailedRefreshIsRememberedForTheRequestsThatJoinedIt) {
  backend.accounts().expire_access_token();
  backend.fail("POST", "/v1/auth/refresh", Fault::problem(503, "provider_unavailable", "Busy"));
  ElvarinClient api = client();
  EXPECT_THROW(api.request("GET", "/v1/me"), ProviderUnavailableError);
  const auto failure = api.coordinator()->refresh_failure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->status, 503);
  EXPECT_EQ(failure->attempt, 1u);
  EXPECT_FALSE(api.coordinator()->refresh_outstanding());
  EXPECT_EQ(api.coordinator()->boundary(), 0u);
}

TEST_F(RefreshTest, ReadOnlyClientsHandTheExpiryToTheirHost) {
  backend.accounts().expire_access_token();
  ElvarinClient ordinary = client();
  ElvarinClient reader = ordinary.clone_for_thread();
  reader.restrict_to_reads();

  const auto expiry = raised<FencedTokenExpiredError>([&] { reader.request("GET", "/v1/me"); });
  ASSERT_TRUE(expiry);
  EXPECT_EQ(sends("POST", "/v1/auth/refresh"), 0u);
  EXPECT_EQ(expiry->rejection_fence().boundary, 0u);
  EXPECT_EQ(expiry->rejection_fence().revision, 0u);

  const auto refused = raised<core::RuntimeError>([&] { reader.recover_read_only_expiry(*expiry); });
  ASSERT_TRUE(refused);
  EXPECT_STREQ(refused->what(), "Authentication recovery needs its own client.");

  ordinary.recover_read_only_expiry(*expiry);
  EXPECT_EQ(sends("POST", "/v1/auth/refresh"), 1u);
  reader.begin_read_only_retry();
  EXPECT_EQ(reader.request("GET", "/v1/me").status, 200);

  // A second expiry on the retrying client is not refreshed: it signs out.
  backend.accounts().expire_access_token();
  EXPECT_THROW(reader.request("GET", "/v1/me"), TokenExpiredError);
  EXPECT_EQ(sends("POST", "/v1/auth/refresh"), 1u);
  EXPECT_EQ(ordinary.coordinator()->boundary(), 1u);
}

TEST_F(RefreshTest, ReadOnlyClientsRefuseWritesAndPassTheRestrictionToClones) {
  ElvarinClient api = client();
  api.restrict_to_reads();
  ElvarinClient clone = api.clone_for_thread();
  for (ElvarinClient* target : {&api, &clone}) {
    try {
      target->request("post", "/v1/meetings");
      ADD_FAILURE() << "sent";
    } catch (const ElvarinAPIError& error) {
      EXPECT_EQ(typeid(error), typeid(ElvarinAPIError));
      EXPECT_EQ(error.code(), "read_only_sync");
      EXPECT_EQ(error.status(), 409);
      EXPECT_EQ(error.detail(), "This sync only reads account content.");
    }
  }
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_EQ(api.request("get", "/v1/me").status, 200);
}

}  // namespace
}  // namespace elvarin::api
