// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "curl_fixture.h"
#include "net_port/transport_error.h"
#include "recording_handler.h"

namespace elvarin::net {
namespace {

using test_support::fake_backend::Fault;
using test_support::fake_backend::RouteRequest;
using test_support::fake_backend::RouteResponse;

TEST_F(CurlTransportTest, DeliversStatusHeadersAndBody) {
  RecordingHandler handler;
  EXPECT_EQ(transport.send(authorised("GET", "/v1/me"), handler), ExchangeEnd::kComplete);
  ASSERT_TRUE(handler.head);
  EXPECT_EQ(handler.head->status, 200);
  const HttpHeader* type = find_header(handler.head->headers, "content-type");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->value, "application/json");
  EXPECT_EQ(nlohmann::json::parse(handler.body).at("email"), "ada@example.com");
}

TEST_F(CurlTransportTest, AnErrorStatusIsAnAnswerNotAFailure) {
  RecordingHandler handler;
  transport.send(request("GET", "/v1/me"), handler);
  EXPECT_EQ(handler.head->status, 401);
  EXPECT_EQ(nlohmann::json::parse(handler.body).at("code"), "invalid_token");
}

TEST_F(CurlTransportTest, SendsMethodTargetHeadersInOrderAndRawBody) {
  const std::string body = R"({"title":"Q3 plan","flagged":true})";
  backend.route("PATCH", "/v1/echo/{id}", [](const RouteRequest&) { return RouteResponse{200, {}, "{}"}; });
  HttpRequest sent = request("PATCH", "/v1/echo/a%2Fb?x=1&y=%20", body);
  sent.headers = {{"X-First", "1"}, {"Content-Type", "application/json"}, {"X-Empty", ""}, {"X-Last", "z"}};
  RecordingHandler handler;
  transport.send(sent, handler);

  const auto received = backend.requests().back();
  EXPECT_EQ(received.method, "PATCH");
  EXPECT_EQ(received.target, "/v1/echo/a%2Fb?x=1&y=%20");
  EXPECT_EQ(received.body, body);
  EXPECT_EQ(received.header("Content-Type"), "application/json");
  EXPECT_EQ(received.header("Content-Length"), std::to_string(body.size()));
  EXPECT_TRUE(received.has_header("X-Empty"));
  std::vector<std::string> ours;
  for (const auto& [name, value] : received.headers) {
    if (name.starts_with("X-")) ours.push_back(name);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"X-First", "X-Empty", "X-Last"}));
}

TEST_F(CurlTransportTest, AsksForIdentityAndAddsNoFormTypeOrExpectation) {
  const std::string body(2 * 1024 * 1024, 'x');
  HttpRequest sent = request("POST", "/v1/auth/refresh", body);
  sent.headers = {{"Accept-Encoding", "gzip, br"}};
  RecordingHandler handler;
  transport.send(sent, handler);
  const auto received = backend.requests().back();
  EXPECT_EQ(received.header_count("Accept-Encoding"), 1u);
  EXPECT_EQ(received.header("Accept-Encoding"), "identity");
  EXPECT_FALSE(received.has_header("Content-Type"));
  EXPECT_FALSE(received.has_header("Expect"));
  EXPECT_EQ(received.body.size(), 2u * 1024 * 1024);
}

TEST_F(CurlTransportTest, MethodsWithAndWithoutBodies) {
  backend.route("DELETE", "/v1/things/{id}", [](const RouteRequest&) { return RouteResponse{204, {}, {}}; });
  backend.route("PUT", "/v1/things/{id}", [](const RouteRequest& r) { return RouteResponse{200, {}, r.request.body}; });
  backend.route("POST", "/v1/empty", [](const RouteRequest&) { return RouteResponse{200, {}, "ok"}; });
  const struct {
    const char* method;
    const char* path;
    std::string body;
    int status;
    const char* answer;
  } cases[] = {
      {"DELETE", "/v1/things/1", "", 204, ""},
      {"PUT", "/v1/things/1", "chunk-bytes", 200, "chunk-bytes"},
      {"POST", "/v1/empty", "", 200, "ok"},
  };
  for (const auto& c : cases) {
    RecordingHandler handler;
    transport.send(request(c.method, c.path, c.body), handler);
    EXPECT_EQ(handler.head->status, c.status) << c.method;
    EXPECT_EQ(handler.body, c.answer) << c.method;
    EXPECT_EQ(backend.requests().back().method, c.method);
    EXPECT_EQ(backend.requests().back().body, c.body);
  }
  EXPECT_EQ(backend.requests()[2].header("Content-Length"), "0");
}

TEST_F(CurlTransportTest, ReusesTheConnectionAcrossRequests) {
  for (int i = 0; i < 5; ++i) {
    RecordingHandler handler;
    transport.send(authorised("GET", "/v1/me"), handler);
    ASSERT_EQ(handler.head->status, 200);
  }
  EXPECT_EQ(backend.connections_accepted(), 1u);
  transport.close();
  RecordingHandler handler;
  transport.send(authorised("GET", "/v1/me"), handler);
  EXPECT_EQ(handler.head->status, 200);
  EXPECT_EQ(backend.connections_accepted(), 2u);
}

TEST_F(CurlTransportTest, StreamsALargeBodyInPiecesWithoutFollowingRedirects) {
  backend.fail("GET", "/v1/me", Fault::oversized_body(5 * 1024 * 1024, Fault::Framing::kChunked));
  RecordingHandler handler;
  std::size_t largest = 0;
  handler.on_chunk_hook = [&](std::string_view chunk) { largest = std::max(largest, chunk.size()); };
  transport.send(authorised("GET", "/v1/me"), handler);
  EXPECT_EQ(handler.body.size(), 5u * 1024 * 1024);
  EXPECT_GT(handler.chunks.size(), 10u);
  EXPECT_LE(largest, std::size_t{CURL_MAX_WRITE_SIZE});

  backend.route("GET", "/v1/moved", [](const RouteRequest&) {
    return RouteResponse{302, {{"Location", "http://127.0.0.1:1/v1/me"}}, {}};
  });
  RecordingHandler redirected;
  transport.send(request("GET", "/v1/moved"), redirected);
  EXPECT_EQ(redirected.head->status, 302);
}

TEST_F(CurlTransportTest, StopAtTheHeadReadsNoBodyAndDropsTheConnection) {
  backend.fail("GET", "/v1/me", Fault::oversized_body(1024 * 1024));
  RecordingHandler handler;
  handler.stop_at_head = true;
  EXPECT_EQ(transport.send(authorised("GET", "/v1/me"), handler), ExchangeEnd::kStopped);
  EXPECT_TRUE(handler.chunks.empty());

  RecordingHandler next;
  transport.send(authorised("GET", "/v1/me"), next);
  EXPECT_EQ(next.head->status, 200);
  EXPECT_EQ(backend.connections_accepted(), 2u);
}

TEST_F(CurlTransportTest, HandlerExceptionsPropagateUnchanged) {
  RecordingHandler handler;
  handler.on_head_hook = [](const ResponseHead&) { throw std::logic_error("refused by caller"); };
  try {
    transport.send(authorised("GET", "/v1/me"), handler);
    FAIL() << "no exception";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "refused by caller");
  }
}

TEST_F(CurlTransportTest, ObserverSeesDispatchWritesStepsAndReads) {
  RecordingObserver observer;
  HttpRequest sent = authorised("POST", "/v1/auth/refresh", R"({"refresh_token":"x"})");
  sent.observer = &observer;
  RecordingHandler handler;
  transport.send(sent, handler);

  ASSERT_GE(observer.events.size(), 6u);
  EXPECT_EQ(observer.events[0], "dispatch");
  EXPECT_EQ(observer.events[1], "step:opened");
  EXPECT_EQ(observer.events[2], "step:ready");
  EXPECT_EQ(observer.events[3], "write");  // the head
  EXPECT_EQ(observer.events[4], "write");  // the body
  EXPECT_GE(observer.count("read"), 2u);
  EXPECT_EQ(observer.count("step:head"), 1u);
  ASSERT_EQ(observer.opened_sockets.size(), 1u);
  EXPECT_EQ(observer.ready_sockets, observer.opened_sockets);

  // A reused connection opens no socket but still reports the one in use.
  RecordingObserver second;
  sent.observer = &second;
  transport.send(sent, handler);
  EXPECT_EQ(second.count("step:opened"), 0u);
  EXPECT_EQ(second.ready_sockets, observer.opened_sockets);
}

TEST_F(CurlTransportTest, AWriteRefusedByTheObserverNeverLeaves) {
  RecordingObserver observer;
  observer.refuse_write = true;
  HttpRequest sent = authorised("POST", "/v1/meetings", R"({"title":"secret"})");
  sent.observer = &observer;
  RecordingHandler handler;
  EXPECT_THROW(transport.send(sent, handler), std::runtime_error);
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_FALSE(handler.head);
}

TEST_F(CurlTransportTest, AnUnreachablePortFailsToConnectWithoutNamingTheUrl) {
  backend.stop();
  HttpRequest sent = request("GET", "/v1/me?q=private%20words");
  try {
    RecordingHandler handler;
    transport.send(sent, handler);
    FAIL() << "no exception";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.failure(), TransportFailure::kConnect);
    EXPECT_EQ(std::string(error.what()).find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(std::string(error.what()).find("private"), std::string::npos);
  }
}

}  // namespace
}  // namespace elvarin::net
