// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/fake_backend.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "net/curl_transport.h"

namespace elvarin::test_support::fake_backend {
namespace {

using nlohmann::json;

// Drives the fake backend through the real network transport.
class FakeBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { backend.start(); }

  struct Answer {
    int status;
    json body;
    net::ResponseHead head;
  };

  Answer call(const std::string& method, const std::string& path, const std::string& body = {},
              std::optional<std::string> token = std::nullopt) {
    net::HttpRequest request;
    request.method = method;
    request.url = backend.url(path);
    request.body = body;
    request.timeouts.connect = std::chrono::seconds{5};
    request.timeouts.idle = std::chrono::seconds{10};
    if (!body.empty()) request.headers.push_back({"Content-Type", "application/json"});
    const std::string bearer = token.value_or(backend.accounts().seeded().tokens.access_token);
    if (!bearer.empty()) request.headers.push_back({"Authorization", "Bearer " + bearer});
    const auto response = net::fetch(transport, request);
    return {response.head.status, response.body.empty() ? json() : json::parse(response.body), response.head};
  }

  static std::string meeting_body(const std::string& id, const json& title = nullptr) {
    return json{{"id", id},
                {"started_at", "2025-03-01T09:00:00+01:00"},
                {"source", "win-dual"},
                {"title", title},
                {"participant_notification_confirmed", true}}
        .dump();
  }

  FakeBackend backend;
  net::CurlTransport transport;
};

TEST_F(FakeBackendTest, MeAnswersTheSeededAccount) {
  const auto answer = call("GET", "/v1/me");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body.at("id"), AccountStore::kSeededId);
  EXPECT_EQ(answer.body.at("email"), "ada@example.com");
  EXPECT_EQ(answer.body.at("minutes_used"), 12);
}

TEST_F(FakeBackendTest, BearerChecksAnswerProblemDocuments) {
  const auto missing = call("GET", "/v1/me", {}, std::string());
  EXPECT_EQ(missing.status, 401);
  EXPECT_EQ(missing.body.at("code"), "invalid_token");
  EXPECT_EQ(net::find_header(missing.head.headers, "Content-Type")->value, "application/problem+json");
  EXPECT_EQ(call("GET", "/v1/me", {}, std::string("made-up")).body.at("code"), "invalid_token");

  backend.accounts().expire_access_token();
  const auto expired = call("GET", "/v1/me");
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.body.at("code"), "token_expired");
  EXPECT_EQ(expired.body.at("status"), 401);
  EXPECT_TRUE(expired.body.contains("title"));
  EXPECT_TRUE(expired.body.contains("detail"));
}

TEST_F(FakeBackendTest, RefreshRotatesThePairAndSpendsTheOldRefreshToken) {
  const FakeTokenPair first = backend.accounts().seeded().tokens;
  const auto rotated =
      call("POST", "/v1/auth/refresh", json{{"refresh_token", first.refresh_token}}.dump(), std::string());
  ASSERT_EQ(rotated.status, 200);
  EXPECT_NE(rotated.body.at("access_token"), first.access_token);
  EXPECT_NE(rotated.body.at("refresh_token"), first.refresh_token);
  EXPECT_EQ(rotated.body.at("expires_in"), 3600);
  EXPECT_EQ(backend.accounts().rotations(), 1u);

  // The old access token now counts as expired; the new one works.
  EXPECT_EQ(call("GET", "/v1/me", {}, first.access_token).body.at("code"), "token_expired");
  EXPECT_EQ(call("GET", "/v1/me", {}, rotated.body.at("access_token").get<std::string>()).status, 200);

  const auto reused =
      call("POST", "/v1/auth/refresh", json{{"refresh_token", first.refresh_token}}.dump(), std::string());
  EXPECT_EQ(reused.status, 401);
  EXPECT_EQ(reused.body.at("code"), "invalid_token");
  EXPECT_EQ(call("POST", "/v1/auth/refresh", "not json", std::string()).status, 400);
}

TEST_F(FakeBackendTest, SessionsPerDeviceKeepEachSignInAndEndOnlyThePairARefreshOrSignOutNames) {
  AccountStore& accounts = backend.accounts();
  accounts.keep_other_sessions();
  const FakeTokenPair first = accounts.seeded().tokens;
  const FakeTokenPair second = accounts.issue(AccountStore::kSeededId);
  const FakeTokenPair third = accounts.issue(AccountStore::kSeededId);
  for (const FakeTokenPair& pair : {first, second, third}) {
    EXPECT_EQ(call("GET", "/v1/me", {}, pair.access_token).status, 200) << pair.access_token;
  }

  const auto rotated =
      call("POST", "/v1/auth/refresh", json{{"refresh_token", second.refresh_token}}.dump(), std::string());
  ASSERT_EQ(rotated.status, 200);
  EXPECT_EQ(call("GET", "/v1/me", {}, second.access_token).body.at("code"), "token_expired");
  EXPECT_EQ(call("GET", "/v1/me", {}, rotated.body.at("access_token").get<std::string>()).status, 200);
  EXPECT_EQ(
      call("POST", "/v1/auth/refresh", json{{"refresh_token", second.refresh_token}}.dump(), std::string()).status,
      401);

  ASSERT_TRUE(accounts.revoke(first.refresh_token));
  EXPECT_EQ(call("GET", "/v1/me", {}, first.access_token).body.at("code"), "invalid_token");
  EXPECT_EQ(call("GET", "/v1/me", {}, third.access_token).status, 200);
  EXPECT_EQ(call("GET", "/v1/me", {}, rotated.body.at("access_token").get<std::string>()).status, 200);
}

TEST_F(FakeBackendTest, ASignInReplacesThePreviousPairByDefault) {
  const FakeTokenPair first = backend.accounts().seeded().tokens;
  const FakeTokenPair second = backend.accounts().issue(AccountStore::kSeededId);
  EXPECT_EQ(call("GET", "/v1/me", {}, first.access_token).body.at("code"), "token_expired");
  EXPECT_EQ(call("POST", "/v1/auth/refresh", json{{"refresh_token", first.refresh_token}}.dump(), std::string()).status,
            401);
  EXPECT_EQ(call("GET", "/v1/me", {}, second.access_token).status, 200);
}

TEST_F(FakeBackendTest, MeetingsAreCreatedOnceAndPatchedByNamedFields) {
  const auto created = call("POST", "/v1/meetings", meeting_body("m-1", "Kick-off"));
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.body.at("title"), "Kick-off");
  EXPECT_EQ(created.body.at("transcript_status"), "pending");
  EXPECT_EQ(created.body.at("notes_status"), "none");

  const auto again = call("POST", "/v1/meetings", meeting_body("m-1", "Other"));
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body.at("title"), "Kick-off");
  EXPECT_EQ(backend.state().meetings().count(AccountStore::kSeededId), 1u);

  const auto patched =
      call("PATCH", "/v1/meetings/m-1",
           json{{"flagged", true}, {"folder_id", nullptr}, {"speaker_renames", {{"S1", "Ada"}}}}.dump());
  EXPECT_EQ(patched.status, 200);
  EXPECT_EQ(patched.body.at("flagged"), true);
  EXPECT_EQ(patched.body.at("title"), "Kick-off");
  EXPECT_EQ(patched.body.at("speaker_renames").at("S1"), "Ada");

  EXPECT_EQ(call("PATCH", "/v1/meetings/absent", json{{"flagged", true}}.dump()).body.at("code"), "not_found");
  EXPECT_EQ(call("PATCH", "/v1/meetings/m-1", json{{"source", "import"}}.dump()).status, 400);
  EXPECT_EQ(call("PATCH", "/v1/meetings/m-1", json{{"flagged", "yes"}}.dump()).status, 400);
  EXPECT_EQ(call("POST", "/v1/meetings", json{{"id", "m-2"}}.dump()).body.at("code"), "invalid_request");
}

TEST_F(FakeBackendTest, PairingSessionsAnswerAsStored) {
  backend.state().put_pairing_session("p-1", json{{"id", "p-1"}, {"status", "pending"}});
  EXPECT_EQ(call("GET", "/v1/pairing/sessions/p-1").body.at("status"), "pending");
  EXPECT_EQ(call("GET", "/v1/pairing/sessions/p-2").status, 404);
}

TEST_F(FakeBackendTest, RecordsEveryRequestAsReceived) {
  call("POST", "/v1/meetings", meeting_body("m-9"));
  call("GET", "/v1/nowhere?x=1");
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/meetings");
  EXPECT_EQ(requests[0].body, meeting_body("m-9"));
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + backend.accounts().seeded().tokens.access_token);
  EXPECT_EQ(requests[1].path(), "/v1/nowhere");
  EXPECT_EQ(requests[1].query(), "x=1");
  EXPECT_EQ(backend.requests_to("POST", "/v1/meetings").size(), 1u);
  EXPECT_TRUE(backend.wait_for_requests(2, std::chrono::milliseconds{0}));
  backend.clear_requests();
  EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(FakeBackendTest, FaultsApplyOnceInOrderOrAlways) {
  backend.fail("GET", "/v1/me", Fault::problem(429, "rate_limited", "Slow down"));
  backend.fail("GET", "/v1/me", Fault::problem(503, "provider_unavailable", "Busy"));
  EXPECT_EQ(call("GET", "/v1/me").status, 429);
  EXPECT_EQ(call("GET", "/v1/me").status, 503);
  EXPECT_EQ(call("GET", "/v1/me").status, 200);

  backend.fail("PATCH", "/v1/meetings/{id}", Fault::problem(500, "internal", "Oops"), Times::kAlways);
  EXPECT_EQ(call("PATCH", "/v1/meetings/a", "{}").status, 500);
  EXPECT_EQ(call("PATCH", "/v1/meetings/b", "{}").status, 500);
  backend.clear_faults();
  EXPECT_EQ(call("PATCH", "/v1/meetings/a", "{}").status, 404);
}

TEST_F(FakeBackendTest, TestsCanAddAndReplaceRoutes) {
  backend.route("GET", "/v1/things/{id}", [](const RouteRequest& request) {
    return json_response(200, core::json::Value{{"id", request.param("id")}});
  });
  EXPECT_EQ(call("GET", "/v1/things/t%2F1").body.at("id"), "t%2F1");
  backend.route("GET", "/v1/me", [](const RouteRequest&) { return empty_response(204); });
  EXPECT_EQ(call("GET", "/v1/me").status, 204);
}

}  // namespace
}  // namespace elvarin::test_support::fake_backend
