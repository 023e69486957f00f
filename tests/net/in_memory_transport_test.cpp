// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "net/in_memory_transport.h"

#include <gtest/gtest.h>

#include "net_port/transport_error.h"
#include "recording_handler.h"

namespace elvarin::net {
namespace {

HttpRequest post(std::string_view body) {
  HttpRequest request;
  request.method = "POST";
  request.url = "https://api.example.test/v1/meetings";
  request.headers = {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}};
  request.body = body;
  return request;
}

TEST(InMemoryTransport, RecordsRequestsAndDeliversTheAnswerAsOneChunk) {
  InMemoryTransport transport([](const RecordedHttpRequest& request) {
    return InMemoryResponse{201, {{"Content-Type", "application/json"}}, "{\"echo\":" + request.body + "}"};
  });
  RecordingObserver observer;
  HttpRequest request = post("1");
  request.observer = &observer;
  RecordingHandler handler;
  EXPECT_EQ(transport.send(request, handler), ExchangeEnd::kComplete);

  EXPECT_EQ(handler.head->status, 201);
  EXPECT_EQ(handler.chunks, (std::vector<std::string>{"{\"echo\":1}"}));
  ASSERT_EQ(transport.request_count(), 1u);
  const auto recorded = transport.requests().front();
  EXPECT_EQ(recorded.method, "POST");
  EXPECT_EQ(recorded.url, "https://api.example.test/v1/meetings");
  EXPECT_EQ(recorded.headers.front().value, "Bearer t");
  EXPECT_EQ(recorded.body, "1");
  EXPECT_EQ(observer.events, (std::vector<std::string>{"dispatch", "step:ready", "write", "read", "step:head"}));
  EXPECT_FALSE(transport.is_network());
}

TEST(InMemoryTransport, RefusesAMalformedContentLengthBeforeTheHead) {
  InMemoryTransport transport([](const RecordedHttpRequest&) {
    return InMemoryResponse{200, {{"Content-Length", "-1"}}, "body"};
  });
  RecordingHandler handler;
  try {
    transport.send(post("{}"), handler);
    FAIL() << "accepted";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.failure(), TransportFailure::kBadContentLength);
  }
  EXPECT_FALSE(handler.head);
}

TEST(InMemoryTransport, HandlerFailuresAndStopsReachTheCaller) {
  InMemoryTransport failing(
      [](const RecordedHttpRequest&) -> InMemoryResponse { throw TransportError(TransportFailure::kReceive); });
  RecordingHandler handler;
  EXPECT_THROW(failing.send(post("{}"), handler), TransportError);

  InMemoryTransport answering([](const RecordedHttpRequest&) { return InMemoryResponse{200, {}, "abc"}; });
  handler.stop_at_head = true;
  EXPECT_EQ(answering.send(post("{}"), handler), ExchangeEnd::kStopped);
  EXPECT_TRUE(handler.chunks.empty());
}

TEST(InMemoryTransport, AbortDuringTheHandlerFailsThatSendOnly) {
  InMemoryTransport* self = nullptr;
  bool abort_next = true;
  InMemoryTransport transport([&](const RecordedHttpRequest&) {
    if (abort_next) self->abort_in_flight();
    return InMemoryResponse{200, {}, "ok"};
  });
  self = &transport;
  RecordingHandler handler;
  try {
    transport.send(post("{}"), handler);
    FAIL() << "not aborted";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.failure(), TransportFailure::kAborted);
  }
  abort_next = false;
  transport.abort_in_flight();  // nothing in flight: no effect
  EXPECT_EQ(transport.send(post("{}"), handler), ExchangeEnd::kComplete);
  transport.close();
  EXPECT_EQ(transport.close_count(), 1u);
}

}  // namespace
}  // namespace elvarin::net
