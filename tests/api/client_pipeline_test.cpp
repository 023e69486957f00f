// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include "api/client/request_target.h"
#include "api_errors/problem_errors.h"
#include "client_test_support.h"
#include "core/version.h"
#include "net/in_memory_transport.h"
#include "net_port/transport_error.h"

namespace elvarin::api {
namespace {

using test_support::fake_backend::Fault;

TEST_F(BackendClientTest, SendsTheDefaultHeadersAndTheBearerToken) {
  ElvarinClient api = client();
  const Response response = api.request("GET", "/v1/me");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(ElvarinClient::json(response).at("id"), test_support::fake_backend::AccountStore::kSeededId);

  const auto sent = backend.requests_to("GET", "/v1/me");
  ASSERT_EQ(sent.size(), 1u);
  const auto& request = sent.front();
  EXPECT_EQ(request.header("accept"), "application/json");
  EXPECT_EQ(request.header("X-Elvarin-Platform"), "windows");
  EXPECT_EQ(request.header("X-Elvarin-Client-Version"), core::current_version());
  EXPECT_EQ(request.header("X-Elvarin-Capabilities"), "email-verification-otp");
  EXPECT_EQ(request.header("Elvarin-Client-Capabilities"), "sealed-v1, sealed-v2");
  EXPECT_EQ(request.header("Accept-Encoding"), "identity");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + seeded_pair().access_token);
  EXPECT_EQ(request.header_count("Authorization"), 1u);
}

TEST_F(BackendClientTest, CallerHeadersWinExceptTheTwoForcedOnes) {
  ElvarinClient api = client();
  RequestOptions options;
  options.headers = {{"Accept", "text/plain"},
                     {"accept-encoding", "gzip"},
                     {"elvarin-client-capabilities", "sealed-v1"},
                     {"Authorization", "Bearer someone-else"}};
  api.request("GET", "/v1/me", options);
  const auto request = backend.requests_to("GET", "/v1/me").at(0);
  EXPECT_EQ(request.header("Accept"), "text/plain");
  EXPECT_EQ(request.header_count("Accept"), 1u);
  EXPECT_EQ(request.header("Accept-Encoding"), "identity");
  EXPECT_EQ(request.header_count("Elvarin-Client-Capabilities"), 1u);
  EXPECT_EQ(request.header("Elvarin-Client-Capabilities"), "sealed-v1, sealed-v2");
  // An authenticated request always carries the stored token.
  EXPECT_EQ(request.header("Authorization"), "Bearer " + seeded_pair().access_token);
}

TEST_F(BackendClientTest, JsonBodiesGoOutAsApplicationJson) {
  ElvarinClient api = client();
  RequestOptions options;
  options.json = core::json::Value::object();
  (*options.json)["id"] = "0190b5a8-7b1e-7c3d-9f00-0000000000aa";
  (*options.json)["title"] = nullptr;
  (*options.json)["started_at"] = "2025-01-01T10:00:00+00:00";
  (*options.json)["source"] = "win-mic";
  (*options.json)["participant_notification_confirmed"] = true;
  const Response response = api.request("POST", "/v1/meetings", options);
  EXPECT_EQ(response.status, 201);
  const auto request = backend.requests_to("POST", "/v1/meetings").at(0);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(core::json::Value::parse(request.body), *options.json);
}

TEST_F(BackendClientTest, UnauthenticatedRequestsCarryNoCredential) {
  ElvarinClient api = client();
  RequestOptions options;
  options.authenticated = false;
  EXPECT_THROW(api.request("GET", "/v1/me", options), ElvarinAPIError);
  EXPECT_FALSE(backend.requests_to("GET", "/v1/me").at(0).has_header("Authorization"));
  // A 401 on an unauthenticated request changes nothing.
  EXPECT_EQ(api.credential_boundary(), 0u);
  EXPECT_TRUE(store->load().has_value());
}

TEST_F(BackendClientTest, NoStoredTokenFailsBeforeAnythingIsSent) {
  store->clear();
  ElvarinClient api = client();
  const auto error = raised<UnauthorizedError>([&] { api.request("GET", "/v1/me"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), "unauthorized");
  EXPECT_EQ(error->status(), 401);
  EXPECT_EQ(error->detail(), "No access token is stored; sign in first.");
  EXPECT_EQ(backend.request_count(), 0u);
}

// The clone running a live refresh must not outlive its deadline, even
// against a server that keeps the answer coming slowly.
TEST_F(BackendClientTest, ARequestDeadlineBoundsTheWholeExchange) {
  ElvarinClient late = client();
  late.set_request_deadline(std::chrono::steady_clock::now() - std::chrono::milliseconds{1});
  const auto refused = raised<core::TimeoutError>([&] { late.request("GET", "/v1/me"); });
  ASSERT_TRUE(refused);
  EXPECT_STREQ(refused->what(), "The request deadline elapsed.");
  EXPECT_EQ(backend.request_count(), 0u);

  backend.fail("GET", "/v1/me", Fault::stalled_body());
  ElvarinClient bounded = client();
  bounded.set_request_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds{300});
  EXPECT_THROW(bounded.request("GET", "/v1/me"), net::TransportError);
  EXPECT_EQ(backend.request_count(), 1u);
  // Clones are not bound by it.
  EXPECT_EQ(bounded.clone_for_thread().request("GET", "/v1/me").status, 200);
}

TEST_F(BackendClientTest, ACapturedBoundaryThatMovedFailsBeforeSending) {
  ElvarinClient api = client();
  const std::uint64_t captured = api.credential_boundary();
  api.coordinator()->clear_session(*store);
  store->save(seeded_pair());
  RequestOptions options;
  options.credential_boundary = captured;
  const auto error = raised<StaleSessionRefusal>([&] { api.request("GET", "/v1/me", options); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->detail(), StaleSessionRefusal::kDetail);
  EXPECT_EQ(backend.request_count(), 0u);
}

// Paths that could carry the bearer token to another host never leave.
class UnsafePathTest : public BackendClientTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnsafePathTest, IsRefusedBeforeAnythingIsSent) {
  ElvarinClient api = client();
  try {
    api.request("GET", GetParam());
    ADD_FAILURE() << "sent";
  } catch (const core::ValueError& error) {
    EXPECT_EQ(error.what(), kInvalidRequestPath);
  }
  EXPECT_EQ(backend.request_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Paths, UnsafePathTest,
                         ::testing::Values("", "v1/me", "//evil.example/v1/me", "https://evil.example/v1/me",
                                           "/\\evil.example/v1/me", "/v1/me\r\nX-Injected: 1", "/v1/m e",
                                           "http:/v1/me"));

TEST(ClientConstruction, AnUnsafeOriginFailsBeforeTheStoreIsTouched) {
  struct CountingStore final : TokenStore {
    std::shared_ptr<CredentialState> credential_state() const override {
      ++touched;
      return nullptr;
    }
    std::optional<TokenPair> load() override { return std::nullopt; }
    void save(const TokenPair&) override {}
    void clear() override {}
    mutable int touched = 0;
  };
  auto store = std::make_shared<CountingStore>();
  ClientOptions options;
  options.base_url = "http://192.168.1.10:8000";
  options.token_store = store;
  try {
    ElvarinClient client(options);
    ADD_FAILURE() << "built";
  } catch (const core::ValueError& error) {
    EXPECT_STREQ(error.what(), "The Elvarin service address must be a safe HTTPS API origin.");
  }
  EXPECT_EQ(store->touched, 0);
}

TEST(ClientConstruction, ClonesShareTheCoordinatorButNotThePool) {
  int pools = 0;
  auto transport = std::make_shared<net::InMemoryTransport>([](const net::RecordedHttpRequest&) {
    return net::InMemoryResponse{200, {}, "{}"};
  });
  ClientOptions options;
  options.base_url = "https://api.example.com";
  options.token_store = std::make_shared<InMemoryTokenStore>(TokenPair{"a", "r", std::chrono::seconds(60)});
  options.transport = [&] {
    ++pools;
    return std::make_unique<ForwardingTransport>(transport);
  };
  options.timeout = Seconds(30.0);
  ElvarinClient parent(options);
  ElvarinClient clone = parent.clone_for_thread(UI_ACTION_TIMEOUT_SECONDS);
  EXPECT_EQ(clone.coordinator(), parent.coordinator());
  EXPECT_EQ(clone.token_store(), parent.token_store());
  EXPECT_EQ(clone.timeout(), UI_ACTION_TIMEOUT_SECONDS);
  EXPECT_EQ(parent.clone_for_thread().timeout(), Seconds(30.0));
  parent.request("GET", "/v1/me");
  clone.request("GET", "/v1/me");
  parent.request("GET", "/v1/me");
  EXPECT_EQ(pools, 2);
  parent.close_connection_pool();
  parent.request("GET", "/v1/me");
  EXPECT_EQ(pools, 3);
  EXPECT_EQ(transport->requests().at(0).url, "https://api.example.com/v1/me");
}

TEST(ClientConstruction, TheAccountIdPassesToClonesOnlyWhileItsBoundaryIsCurrent) {
  ClientOptions options;
  options.base_url = "https://api.example.com";
  options.account_id = "acct-1";
  ElvarinClient parent(options);
  EXPECT_EQ(parent.clone_for_thread().account_binding().account_id, "acct-1");
  parent.coordinator()->clear_session(*parent.token_store());
  const ElvarinClient late = parent.clone_for_thread();
  EXPECT_EQ(late.account_binding().account_id, std::nullopt);
  EXPECT_EQ(late.account_binding().credential_boundary, 1u);
}

TEST(ClientConstruction, QueryParametersArePercentEncoded) {
  EXPECT_EQ(request_url("https://a.example", "/v1/search",
                        sealing::RequestParams{sealing::QueryPairs{{"q", "a b&c/é"}, {"limit", "5"}}}),
            "https://a.example/v1/search?q=a%20b%26c%2F%C3%A9&limit=5");
  EXPECT_EQ(request_url("https://a.example", "/v1/x?a=1", sealing::RequestParams{std::string("b=2")}),
            "https://a.example/v1/x?a=1&b=2");
  EXPECT_THROW(request_url("https://a.example", "/v1/x", sealing::RequestParams{std::string("a=1 HTTP/1.1")}),
               core::ValueError);
}

TEST(ClientDecoding, NoContentAndEmptyBodiesDecodeAsAnEmptyObject) {
  EXPECT_EQ(ElvarinClient::json(Response{204, {}, "ignored", std::nullopt}), core::json::Value::object());
  EXPECT_EQ(ElvarinClient::json(Response{200, {}, "", std::nullopt}), core::json::Value::object());
  EXPECT_EQ(ElvarinClient::json(Response{200, {}, R"({"a":1})", std::nullopt}).at("a"), 1);
  // A bounded answer decodes at its own ceiling.
  EXPECT_THROW(ElvarinClient::json(Response{200, {}, R"({"a":1})", std::size_t{3}}), core::ValueError);
}

TEST(ClientDecoding, ErrorsComeFromTheProblemDocumentOrTheStatusAlone) {
  const APIErrorPtr typed = ElvarinClient::error_for(
      Response{404, {{"Retry-After", "2.5"}}, R"({"code":"not_found","detail":"gone"})", std::nullopt});
  EXPECT_NE(dynamic_cast<NotFoundError*>(typed.get()), nullptr);
  EXPECT_EQ(typed->detail(), "gone");
  EXPECT_EQ(typed->retry_after(), Seconds(2.5));
  const APIErrorPtr html = ElvarinClient::error_for(Response{503, {}, "<html>busy</html>", std::nullopt});
  EXPECT_EQ(html->code(), "provider_unavailable");
  EXPECT_EQ(html->detail(), std::nullopt);
}

}  // namespace
}  // namespace elvarin::api
