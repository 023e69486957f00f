// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/fake_backend/recorded_request.h"

namespace elvarin::test_support::fake_backend {

// The accepted side of one client connection, used only on its own thread.
class ServerConnection {
 public:
  explicit ServerConnection(boost::asio::ip::tcp::socket& socket) : socket_(socket) {}
  // Writes bytes as they are; false when the peer is gone.
  bool write(std::string_view bytes);
  // For a handler that takes the connection over (a WebSocket upgrade);
  // the server closes it once the handler returns false.
  boost::asio::ip::tcp::socket& socket() noexcept { return socket_; }

 private:
  boost::asio::ip::tcp::socket& socket_;
};

// A small blocking HTTP/1.1 server: one thread accepts, one thread per
// connection reads requests with Beast and hands each to the handler,
// which writes the answer itself (so it can also write broken ones).
// Connections are kept alive as long as the handler and the client allow.
class HttpServer {
 public:
  // Returns false to close the connection after this request.
  using Handler = std::function<bool(const RecordedRequest& request, ServerConnection& connection)>;

  explicit HttpServer(Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on address:port (port 0 picks a free one) and starts serving.
  void start(const std::string& address, std::uint16_t port);
  // Closes the listener and every connection, wakes every wait, joins all
  // threads. Idempotent.
  void stop();
  std::uint16_t port() const noexcept { return port_; }
  std::size_t connections_accepted() const noexcept { return accepted_.load(); }

  // Waits for the duration; true when the server began stopping first.
  bool sleep_unless_stopped(std::chrono::milliseconds duration);
  // Waits until release_stalls() or stop().
  void stall();
  void release_stalls();
  std::size_t stalls_begun() const noexcept { return stalls_.load(); }

 private:
  struct Connection;

  void accept_loop();
  void serve(const std::shared_ptr<Connection>& connection);
  void reap_finished();

  Handler handler_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread accept_thread_;
  std::atomic<std::size_t> accepted_{0};
  std::atomic<std::size_t> stalls_{0};

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::size_t release_generation_ = 0;
  std::vector<std::shared_ptr<Connection>> connections_;
};

}  // namespace elvarin::test_support::fake_backend
