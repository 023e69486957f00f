// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <future>
#include <thread>

#include "curl_fixture.h"
#include "net_port/transport_error.h"
#include "recording_handler.h"

namespace elvarin::net {
namespace {

using test_support::fake_backend::Fault;

void expect_aborted(HttpTransport& transport, const HttpRequest& request, ResponseHandler& handler) {
  try {
    transport.send(request, handler);
    ADD_FAILURE() << "the exchange completed";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.failure(), TransportFailure::kAborted) << to_token(error.failure());
    EXPECT_STREQ(error.what(), "The request was stopped before it completed.");
  }
}

TEST_F(CurlTransportTest, AbortFromAnotherThreadInterruptsAStalledBody) {
  backend.fail("GET", "/v1/me", Fault::stalled_body());
  std::promise<void> head_arrived;
  RecordingHandler handler;
  handler.on_head_hook = [&](const ResponseHead&) { head_arrived.set_value(); };
  std::thread aborter([&] {
    head_arrived.get_future().wait();
    transport.abort_in_flight();
  });
  HttpRequest sent = authorised("GET", "/v1/me");
  sent.timeouts.idle = std::chrono::seconds{60};
  const auto started = std::chrono::steady_clock::now();
  expect_aborted(transport, sent, handler);
  aborter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds{30});

  // The abort belonged to that exchange only.
  RecordingHandler next;
  transport.send(authorised("GET", "/v1/me"), next);
  EXPECT_EQ(next.head->status, 200);
}

TEST_F(CurlTransportTest, AbortWithNothingInFlightChangesNothing) {
  transport.abort_in_flight();
  RecordingHandler handler;
  transport.send(authorised("GET", "/v1/me"), handler);
  EXPECT_EQ(handler.head->status, 200);
}

TEST_F(CurlTransportTest, AbortRaisedInsideTheDispatchHookStopsBeforeConnecting) {
  struct AbortingObserver : RequestObserver {
    HttpTransport* transport = nullptr;
    void on_dispatch() override { transport->abort_in_flight(); }
  } observer;
  observer.transport = &transport;
  HttpRequest sent = authorised("GET", "/v1/me");
  sent.observer = &observer;
  RecordingHandler handler;
  expect_aborted(transport, sent, handler);
  EXPECT_EQ(backend.connections_accepted(), 0u);
}

// A peer that accepts and never reads, so a large upload blocks in send().
TEST(CurlTransportUpload, AbortInterruptsAWriteBlockedOnAPeerThatStoppedReading) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  boost::asio::ip::tcp::socket peer(io);
  std::thread accepting([&] { acceptor.accept(peer); });

  struct WriteCounter : RequestObserver {
    std::atomic<int> writes{0};
    void on_socket_operation(SocketOperation operation) override {
      if (operation == SocketOperation::kWrite) ++writes;
    }
  } observer;
  CurlTransport transport;
  const std::string body(64 * 1024 * 1024, 'x');
  HttpRequest sent;
  sent.method = "PUT";
  sent.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/meetings/m/audio/u/0";
  sent.body = body;
  sent.observer = &observer;
  sent.timeouts.idle = std::chrono::seconds{60};

  std::thread aborter([&] {
    // Some body pieces are out; the peer reads none of them.
    while (observer.writes.load() < 8) std::this_thread::yield();
    transport.abort_in_flight();
  });
  RecordingHandler handler;
  expect_aborted(transport, sent, handler);
  aborter.join();
  accepting.join();
}

}  // namespace
}  // namespace elvarin::net
