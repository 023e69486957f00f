// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include "curl_fixture.h"
#include "net_port/transport_error.h"
#include "recording_handler.h"
#include "support/fake_backend/gzip.h"

namespace elvarin::net {
namespace {

using test_support::fake_backend::Fault;

TransportFailure failure_of(HttpTransport& transport, const HttpRequest& request, RecordingHandler& handler) {
  try {
    transport.send(request, handler);
  } catch (const TransportError& error) {
    return error.failure();
  }
  ADD_FAILURE() << "the exchange succeeded";
  return TransportFailure::kOther;
}

TEST_F(CurlTransportTest, AMalformedContentLengthFailsBeforeAnyBodyByte) {
  // "-1" and "abc" libcurl refuses itself; the others reach our own check.
  for (const char* value : {"-1", "abc", "+5", "1e3", "99999999999999999999999"}) {
    backend.fail("GET", "/v1/me", Fault::bad_content_length(value));
    RecordingHandler handler;
    EXPECT_EQ(failure_of(transport, authorised("GET", "/v1/me"), handler), TransportFailure::kBadContentLength)
        << value;
    EXPECT_FALSE(handler.head) << value;
    EXPECT_TRUE(handler.chunks.empty()) << value;
  }
  RecordingHandler handler;
  transport.send(authorised("GET", "/v1/me"), handler);
  EXPECT_EQ(handler.head->status, 200);
}

TEST_F(CurlTransportTest, AGzipAnswerIsDeliveredRaw) {
  RecordingHandler plain;
  transport.send(authorised("GET", "/v1/me"), plain);
  backend.fail("GET", "/v1/me", Fault::gzip());
  RecordingHandler handler;
  transport.send(authorised("GET", "/v1/me"), handler);
  ASSERT_NE(find_header(handler.head->headers, "Content-Encoding"), nullptr);
  EXPECT_EQ(find_header(handler.head->headers, "Content-Encoding")->value, "gzip");
  EXPECT_EQ(handler.body, test_support::fake_backend::gzip_compress(plain.body));
  EXPECT_EQ(handler.body.substr(0, 2), "\x1f\x8b");
}

TEST_F(CurlTransportTest, ProblemAndMalformedAnswersArriveAsSent) {
  backend.fail("GET", "/v1/me", Fault::problem(503, "provider_unavailable", "Busy", "Try later."));
  backend.fail("GET", "/v1/me", Fault::malformed_body());
  RecordingHandler problem;
  transport.send(authorised("GET", "/v1/me"), problem);
  EXPECT_EQ(problem.head->status, 503);
  EXPECT_EQ(find_header(problem.head->headers, "Content-Type")->value, "application/problem+json");
  EXPECT_NE(problem.body.find(R"("code":"provider_unavailable")"), std::string::npos);
  RecordingHandler malformed;
  transport.send(authorised("GET", "/v1/me"), malformed);
  EXPECT_EQ(malformed.head->status, 200);
  EXPECT_EQ(malformed.body, R"({"id": "0190b5a8-7b1e-7c3d)");
}

TEST_F(CurlTransportTest, ADroppedConnectionIsAReceiveFailureAndTheNextRequestReconnects) {
  backend.fail("GET", "/v1/me", Fault::dropped_connection());
  RecordingHandler handler;
  EXPECT_EQ(failure_of(transport, authorised("GET", "/v1/me"), handler), TransportFailure::kReceive);
  RecordingHandler next;
  transport.send(authorised("GET", "/v1/me"), next);
  EXPECT_EQ(next.head->status, 200);
}

TEST_F(CurlTransportTest, TimeOuts) {
  {
    // The whole exchange is bounded.
    backend.fail("GET", "/v1/me", Fault::delayed(std::chrono::seconds{10}));
    HttpRequest sent = authorised("GET", "/v1/me");
    sent.timeouts.total = std::chrono::milliseconds{300};
    RecordingHandler handler;
    EXPECT_EQ(failure_of(transport, sent, handler), TransportFailure::kTimeout);
  }
  {
    // A body that stops moving is bounded by the idle time-out.
    backend.fail("GET", "/v1/me", Fault::stalled_body());
    HttpRequest sent = authorised("GET", "/v1/me");
    sent.timeouts.idle = std::chrono::seconds{1};
    RecordingHandler handler;
    EXPECT_EQ(failure_of(transport, sent, handler), TransportFailure::kTimeout);
    EXPECT_EQ(handler.head->status, 200);
  }
}

TEST_F(CurlTransportTest, ADroppedReusedConnectionIsNotSentAgainBehindTheCallersBack) {
  RecordingHandler warm;
  transport.send(authorised("GET", "/v1/me"), warm);
  backend.fail("GET", "/v1/me", test_support::fake_backend::Fault::dropped_connection());
  backend.clear_requests();
  RecordingHandler handler;
  EXPECT_EQ(failure_of(transport, authorised("GET", "/v1/me"), handler), TransportFailure::kReceive);
  EXPECT_EQ(backend.request_count(), 1u);
}

}  // namespace
}  // namespace elvarin::net
