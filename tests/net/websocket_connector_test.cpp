// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/websocket_error.h"
#include "net_port/transport_error.h"
#include "websocket_fixture.h"

namespace elvarin::net {
namespace {

using test_support::FakeWebSocketServer;
using test_support::WebSocketScript;

class WebSocketConnectorTest : public ::testing::Test {
 protected:
  std::shared_ptr<WebSocketConnection> open(const std::string& target = "/") {
    return connector.connect(request_for(server.url(target)));
  }

  FakeWebSocketServer server;
  BeastWebSocketConnector connector{BeastWebSocketConnectorOptions{std::nullopt, environment_of({})}};
};

TEST_F(WebSocketConnectorTest, HandshakeCarriesTargetQueryAndHeadersOnly) {
  WebSocketRequest request = request_for(server.url("/v1/meetings/m-1/stream?vocabulary=Acme+Corp&language=de"));
  request.headers = {{"Authorization", "Bearer access-1"}, {"X-Elvarin-Platform", "windows"}};
  auto connection = connector.connect(request);
  EXPECT_EQ(connection->handshake_response().status, 101);
  EXPECT_TRUE(connection->is_open());
  connection->close();

  ASSERT_TRUE(server.wait_until_finished(1));
  const auto record = server.connection(0);
  EXPECT_EQ(record.target, "/v1/meetings/m-1/stream?vocabulary=Acme+Corp&language=de");
  EXPECT_EQ(record.header("Authorization"), "Bearer access-1");
  EXPECT_EQ(record.header("X-Elvarin-Platform"), "windows");
  EXPECT_EQ(record.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(record.header("User-Agent"), std::nullopt);
  EXPECT_EQ(record.header("Sec-WebSocket-Extensions"), std::nullopt);
  ASSERT_TRUE(record.client_close);
  EXPECT_EQ(record.client_close->first, 1000);
  EXPECT_FALSE(connection->is_open());
}

struct Refusal {
  int status;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
void PrintTo(const Refusal& c, std::ostream* out) {
  *out << "HTTP " << c.status << " " << ::testing::PrintToString(c.body);
}

class WebSocketRefusalTest : public WebSocketConnectorTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(WebSocketRefusalTest, HandshakeRefusalCarriesTheWholeAnswer) {
  const Refusal& refusal = GetParam();
  server.enqueue(WebSocketScript().refuse(refusal.status, refusal.headers, refusal.body));
  try {
    open("/v1/meetings/m-1/stream?vocabulary=secret");
    FAIL() << "the handshake was accepted";
  } catch (const WebSocketHandshakeError& error) {
    EXPECT_STREQ(error.what(), "The live connection was refused at the handshake.");
    EXPECT_EQ(error.type_token(), "WebSocketHandshakeError");
    EXPECT_EQ(error.status(), refusal.status);
    EXPECT_EQ(error.response().body, refusal.body);
    for (const auto& [name, value] : refusal.headers) {
      const HttpHeader* found = find_header(error.response().headers, name);
      ASSERT_NE(found, nullptr) << name;
      EXPECT_EQ(found->value, value);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, WebSocketRefusalTest,
    ::testing::Values(Refusal{401, {{"Content-Type", "application/problem+json"}}, R"({"code": "token_expired"})"},
                      Refusal{409, {{"Content-Type", "application/problem+json"}}, R"({"code": "content_sealed"})"},
                      Refusal{429, {{"Retry-After", "30"}}, R"({"code": "rate_limited"})"}, Refusal{503, {}, ""}));

TEST_F(WebSocketConnectorTest, BinaryFramesGoUpAndTextComesDownInOrder) {
  server.enqueue(WebSocketScript().receive(3).send_text(R"({"type": "partial"})").send_text(R"({"type": "final"})"));
  auto connection = open();
  const std::vector<std::string> frames = {std::string(3200, '\x01'), std::string(3200, '\x02'),
                                           std::string(65536, '\x03')};
  for (const auto& frame : frames) connection->send_binary(bytes_of(frame));

  const WebSocketMessage first = connection->receive();
  const WebSocketMessage second = connection->receive();
  EXPECT_EQ(first.kind, WebSocketMessageKind::kText);
  EXPECT_EQ(first.data, R"({"type": "partial"})");
  EXPECT_EQ(second.data, R"({"type": "final"})");
  connection->send_text(R"({"type": "stop"})");
  connection->close();

  ASSERT_TRUE(server.wait_until_finished(1));
  const auto record = server.connection(0);
  ASSERT_EQ(record.messages.size(), 4u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_FALSE(record.messages[i].text);
    EXPECT_EQ(record.messages[i].data, frames[i]) << i;
  }
  EXPECT_TRUE(record.messages[3].text);
  EXPECT_EQ(record.messages[3].data, R"({"type": "stop"})");
}

TEST_F(WebSocketConnectorTest, MessageOverTheCapFailsTheConnectionWith1009) {
  const std::size_t cap = 2'097'152;
  server.enqueue(WebSocketScript().send_text(std::string(cap, 'a')).send_text(std::string(cap + 1, 'b')));
  auto connection = open();
  EXPECT_EQ(connection->receive().data.size(), cap);
  try {
    connection->receive();
    FAIL() << "an oversized message was delivered";
  } catch (const WebSocketClosedError& error) {
    EXPECT_STREQ(error.what(), "The live connection is closed.");
    ASSERT_TRUE(error.close_sent());
    EXPECT_EQ(error.close_sent()->code, 1009);
    EXPECT_FALSE(error.close_received());
  }
  EXPECT_FALSE(connection->is_open());
}

struct ServerClose {
  std::uint16_t code;
  std::string reason;
};
void PrintTo(const ServerClose& c, std::ostream* out) { *out << c.code << " " << ::testing::PrintToString(c.reason); }

class WebSocketServerCloseTest : public WebSocketConnectorTest, public ::testing::WithParamInterface<ServerClose> {};

TEST_P(WebSocketServerCloseTest, CloseCodeAndReasonReachTheReceiver) {
  const ServerClose& close = GetParam();
  server.enqueue(WebSocketScript().send_text("caption").close(close.code, close.reason));
  auto connection = open();
  EXPECT_EQ(connection->receive().data, "caption");
  try {
    connection->receive();
    FAIL() << "the close was not reported";
  } catch (const WebSocketClosedError& error) {
    ASSERT_TRUE(error.close_received());
    EXPECT_EQ(error.close_received()->code, close.code);
    EXPECT_EQ(error.close_received()->reason, close.reason);
    ASSERT_TRUE(error.close_sent());
    EXPECT_EQ(error.close_sent()->code, close.code);
  }
  EXPECT_FALSE(connection->is_open());
  EXPECT_EQ(connection->close_received()->code, close.code);
  // Every later use reports the same close.
  try {
    connection->send_text(R"({"type": "stop"})");
    FAIL() << "a send on a closed connection succeeded";
  } catch (const WebSocketClosedError& error) {
    EXPECT_EQ(error.close_received()->code, close.code);
  }
  connection->close();
}

INSTANTIATE_TEST_SUITE_P(
    Codes, WebSocketServerCloseTest,
    ::testing::Values(ServerClose{1008, "policy"}, ServerClose{4401, ""}, ServerClose{4427, "content_sealed"},
                      ServerClose{4426, R"({"code": "conflict", "conflict_reason": "client_upgrade_required"})"},
                      ServerClose{1011, "internal"}));

TEST_F(WebSocketConnectorTest, DroppedConnectionEndsReceiveWithoutCloseFrames) {
  server.enqueue(WebSocketScript().drop());
  auto connection = open();
  try {
    connection->receive();
    FAIL() << "a dropped connection delivered a message";
  } catch (const WebSocketClosedError& error) {
    EXPECT_FALSE(error.close_received());
    EXPECT_FALSE(error.close_sent());
  }
}

TEST_F(WebSocketConnectorTest, ShutdownFromAnotherThreadInterruptsABlockedReceive) {
  server.enqueue(WebSocketScript().stall());
  auto connection = open();
  // The read is pending once this returns empty-handed.
  EXPECT_EQ(connection->receive_for(std::chrono::milliseconds{20}), std::nullopt);
  std::thread other([connection] { connection->shutdown(); });
  EXPECT_THROW(connection->receive(), WebSocketClosedError);
  other.join();
  EXPECT_FALSE(connection->is_open());
  EXPECT_THROW(connection->send_binary(bytes_of("pcm")), WebSocketClosedError);
  // Closing a connection already cut returns at once.
  connection->close();
}

TEST_F(WebSocketConnectorTest, ShutdownEndsASenderStuckBehindAPeerThatStoppedReading) {
  server.enqueue(WebSocketScript().stall());
  auto connection = open();
  std::atomic<int> sent{0};
  std::thread sender([&] {
    const std::vector<std::uint8_t> frame(65536, 0x7f);
    try {
      // The kernel buffers fill within a few hundred frames; the bound only
      // keeps a broken shutdown from spinning for ever.
      for (int i = 0; i < 100000; ++i) {
        connection->send_binary(frame);
        sent.fetch_add(1);
      }
    } catch (const WebSocketClosedError&) {
      sent.store(-sent.load());
    }
  });
  while (sent.load() < 4) std::this_thread::yield();
  connection->shutdown();
  sender.join();
  EXPECT_LT(sent.load(), 0) << "the sender never saw the shutdown";
}

TEST_F(WebSocketConnectorTest, CloseIsNotHeldUpByASenderStuckBehindAStalledPeer) {
  server.enqueue(WebSocketScript().stall());
  auto connection = open();
  connection->set_close_timeout(std::chrono::milliseconds{100});
  std::atomic<int> sent{0};
  std::thread sender([&] {
    const std::vector<std::uint8_t> frame(65536, 0x7f);
    try {
      for (int i = 0; i < 100000; ++i) {
        connection->send_binary(frame);
        sent.fetch_add(1);
      }
    } catch (const WebSocketClosedError&) {
    }
  });
  while (sent.load() < 4) std::this_thread::yield();
  connection->close();
  sender.join();
  EXPECT_FALSE(connection->is_open());
}

TEST_F(WebSocketConnectorTest, ReceiveForHandsThePendingMessageToTheNextCall) {
  server.enqueue(WebSocketScript().receive(1).send_text("late"));
  auto connection = open();
  EXPECT_EQ(connection->receive_for(std::chrono::milliseconds{10}), std::nullopt);
  connection->send_text("go");
  const auto message = connection->receive_for(std::chrono::seconds{5});
  ASSERT_TRUE(message);
  EXPECT_EQ(message->data, "late");
  connection->close();
}

TEST_F(WebSocketConnectorTest, CloseIsBoundedWhenThePeerNeverAnswers) {
  server.enqueue(WebSocketScript().stall());
  auto connection = open();
  connection->set_close_timeout(std::chrono::milliseconds{50});
  EXPECT_THROW(connection->close(1000, std::string(124, 'x')), core::ValueError);
  connection->close(1000, "bye");
  EXPECT_FALSE(connection->is_open());
  ASSERT_TRUE(connection->close_sent());
  EXPECT_EQ(connection->close_sent()->code, 1000);
  EXPECT_EQ(connection->close_sent()->reason, "bye");
  EXPECT_FALSE(connection->close_received());
}

TEST_F(WebSocketConnectorTest, OpeningTimesOutWhenTheHandshakeIsNeverAnswered) {
  server.enqueue(WebSocketScript().stall_handshake());
  WebSocketRequest request = request_for(server.url());
  request.open_timeout = std::chrono::milliseconds{100};
  try {
    connector.connect(request);
    FAIL() << "a stalled handshake opened";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.failure(), TransportFailure::kTimeout);
    EXPECT_STREQ(error.what(), "The service did not answer in time.");
  }
}

TEST_F(WebSocketConnectorTest, StopTokenAbandonsAnOpeningInProgress) {
  server.enqueue(WebSocketScript().stall_handshake());
  std::stop_source stop;
  std::thread stopper([&] {
    server.wait_for_connections(1);
    stop.request_stop();
  });
  try {
    connector.connect(request_for(server.url()), stop.get_token());
    FAIL() << "a stopped opening succeeded";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.failure(), TransportFailure::kAborted);
  }
  stopper.join();
}

TEST(WebSocketConnectorFailureTest, NothingListeningIsAConnectFailure) {
  std::uint16_t port = 0;
  {
    FakeWebSocketServer gone;
    port = gone.port();
  }
  BeastWebSocketConnector connector{BeastWebSocketConnectorOptions{std::nullopt, environment_of({})}};
  try {
    connector.connect(request_for("ws://127.0.0.1:" + std::to_string(port) + "/stream"));
    FAIL() << "connected to nothing";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.failure(), TransportFailure::kConnect);
  }
}

struct BadRequest {
  std::string url;
  HttpHeaders headers;
  std::string message;
};
void PrintTo(const BadRequest& c, std::ostream* out) {
  *out << c.url;
  for (const auto& header : c.headers) *out << " " << ::testing::PrintToString(header.name + ": " + header.value);
  *out << " (" << c.message << ")";
}

class WebSocketBadRequestTest : public ::testing::TestWithParam<BadRequest> {};

TEST_P(WebSocketBadRequestTest, RefusedBeforeAnyConnection) {
  BeastWebSocketConnector connector{BeastWebSocketConnectorOptions{std::nullopt, environment_of({})}};
  WebSocketRequest request = request_for(GetParam().url);
  request.headers = GetParam().headers;
  try {
    connector.connect(request);
    FAIL() << "accepted";
  } catch (const core::ValueError& error) {
    EXPECT_EQ(error.message(), GetParam().message);
    EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, WebSocketBadRequestTest,
    ::testing::Values(BadRequest{"https://127.0.0.1/secret", {}, "Invalid WebSocket URL."},
                      BadRequest{"ws://user:secret@127.0.0.1/", {}, "Invalid WebSocket URL."},
                      BadRequest{"ws://127.0.0.1/a b?secret", {}, "Invalid WebSocket URL."},
                      BadRequest{"ws://127.0.0.1/", {{"Host", "secret"}}, "Invalid WebSocket header."},
                      BadRequest{"ws://127.0.0.1/", {{"Sec-WebSocket-Key", "x"}}, "Invalid WebSocket header."},
                      BadRequest{"ws://127.0.0.1/", {{"X-A", "secret\r\nX-B: y"}}, "Invalid WebSocket header."},
                      BadRequest{"ws://127.0.0.1/", {{"Bad Name", "v"}}, "Invalid WebSocket header."}));

}  // namespace
}  // namespace elvarin::net
