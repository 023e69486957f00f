// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The test proxy itself: a client that hangs up while the https proxy is
// writing to it must end that tunnel, never the test process (SIGPIPE).
#include "support/websocket_connect_proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/websocket_test_ca.h"

namespace elvarin::test_support {
namespace {

using namespace std::chrono_literals;

std::uint16_t port_of(const std::string& url) {
  return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A loopback server that sends to whoever connects, as fast as it can,
// until the connection breaks.
class Flood {
 public:
  Flood() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("flood could not listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Flood() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  std::size_t sent() const { return sent_.load(); }
  bool broken() const { return broken_.load(); }

  // Waits until the bytes stop moving: everything between here and the
  // client is full.
  void wait_until_stuck() const {
    std::size_t before = sent();
    for (int quiet = 0; quiet < 4;) {
      std::this_thread::sleep_for(50ms);
      const std::size_t now = sent();
      quiet = now == before && now > 0 ? quiet + 1 : 0;
      before = now;
    }
  }

 private:
  void run() {
    const int peer = ::accept(listener_, nullptr, nullptr);
    if (peer < 0) return;
    const std::string chunk(16384, 'x');
    for (;;) {
      const ssize_t n = ::send(peer, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent_ += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd wait{peer, POLLOUT, 0};
        ::poll(&wait, 1, 20);
        if (wait.revents & (POLLERR | POLLHUP)) break;
        continue;
      }
      break;
    }
    broken_ = true;
    ::close(peer);
  }

  int listener_;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> sent_{0};
  std::atomic<bool> broken_{false};
  std::thread thread_;
};

TEST(WebSocketConnectProxyTest, AClientThatHangsUpWhileTheHttpsProxyWritesEndsOnlyItsTunnel) {
  const WebSocketTestCa ca;
  WebSocketConnectProxy proxy{WebSocketConnectProxy::Tls{ca.server_certificate_pem(), ca.server_key_pem()}};
  Flood upstream;

  // A client that reads little: a small window, so the proxy soon blocks
  // writing to it.
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address = loopback(port_of(proxy.url()));
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* tls = SSL_new(context);
  SSL_set_fd(tls, client);
  ASSERT_EQ(SSL_connect(tls), 1);
  const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(upstream.port()) + " HTTP/1.1\r\n\r\n";
  ASSERT_GT(SSL_write(tls, connect.data(), static_cast<int>(connect.size())), 0);
  char answer[64] = {};
  ASSERT_GT(SSL_read(tls, answer, sizeof answer - 1), 0);
  ASSERT_EQ(std::string(answer).rfind("HTTP/1.1 200", 0), 0u) << answer;

  // Stop reading until the proxy is stuck in a write, then hang up at
  // once: the end of our stream, then a reset for the unread data. The
  // proxy's next write (the rest of its record, or the alert OpenSSL sends
  // on the end of stream) meets the broken pipe.
  upstream.wait_until_stuck();
  ::shutdown(client, SHUT_WR);
  ::close(client);
  SSL_free(tls);
  SSL_CTX_free(context);

  // The proxy drops the tunnel (the flood sees its side break); the
  // process is still here to see it.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!upstream.broken() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(upstream.broken());
  EXPECT_EQ(proxy.requests().size(), 1u);
}

}  // namespace
}  // namespace elvarin::test_support
