// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/http_server.h"

#include <sys/socket.h>

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace elvarin::test_support::fake_backend {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Accepts clients on one thread and serves them on a thread each, with every live connection kept
// in a list guarded by the server's mutex. A serving thread parses a request, copies it into a
// RecordedRequest and lets the handler write the answer, until a read fails or either side ends
// the connection. Stopping sets a flag, wakes the waits, ends the accept thread, then shuts the
// sockets down and joins their threads. That order matters: once the accept thread has ended, no
// connection can join the list.
struct HttpServer::Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  std::thread thread;
  std::mutex mutex;  // guards the descriptor between shutdown and close
  bool closed = false;
  std::atomic<bool> finished{false};

  void shutdown() {
    std::lock_guard lock(mutex);
    // After close the system may give the same descriptor number to another socket, so a late
    // shutdown must not touch it.
    if (!closed) ::shutdown(socket.native_handle(), SHUT_RDWR);
  }
  void close() {
    std::lock_guard lock(mutex);
    boost::system::error_code ignored;
    socket.close(ignored);
    closed = true;
  }
};

bool ServerConnection::write(std::string_view bytes) {
  boost::system::error_code error;
  asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), error);
  return !error;
}

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)), acceptor_(io_) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start(const std::string& address, std::uint16_t port) {
  const tcp::endpoint endpoint(asio::ip::make_address(address), port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  // Read back from the socket because port 0 is replaced by the port the system picked.
  port_ = acceptor_.local_endpoint().port();
  accept_thread_ = std::thread([this] { accept_loop(); });
}

void HttpServer::accept_loop() {
  for (;;) {
    tcp::socket socket(io_);
    boost::system::error_code error;
    acceptor_.accept(socket, error);
    {
      std::lock_guard lock(mutex_);
      // Checked before the accept error, since stop() makes accept() fail and that failure must
      // end the loop, not retry it.
      if (stopping_) return;
    }
    if (error) continue;
    socket.set_option(tcp::no_delay(true), error);
    ++accepted_;
    auto connection = std::make_shared<Connection>(std::move(socket));
    std::lock_guard lock(mutex_);
    // Runs with mutex_ held. Joining here is brief because a thread sets finished as its last
    // step.
    reap_finished();
    connections_.push_back(connection);
    connection->thread = std::thread([this, connection] { serve(connection); });
  }
}

void HttpServer::reap_finished() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if ((*it)->finished.load()) {
      (*it)->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void HttpServer::serve(const std::shared_ptr<Connection>& connection) {
  // Outlives the loop because a read may take in bytes of the next request, which the next parser
  // needs.
  boost::beast::flat_buffer buffer;
  ServerConnection writer(connection->socket);
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(std::uint64_t{1} << 30);
    boost::system::error_code error;
    http::read(connection->socket, buffer, parser, error);
    if (error) break;
    const auto& message = parser.get();
    RecordedRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request.body = message.body();
    const bool keep_alive = message.keep_alive();
    // The handler comes first in the condition, so it also runs for a request that asks to close.
    if (!handler_(request, writer) || !keep_alive) break;
  }
  connection->close();
  connection->finished = true;
}

void HttpServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  if (accept_thread_.joinable()) {
    // Wakes the blocked accept(); closing from this thread would race it.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    accept_thread_.join();
  }
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  // Shuts all sockets down before the first join, so the threads blocked in reads end side by
  // side. Joining happens without mutex_, which waiting handlers need to wake up.
  for (const auto& connection : connections) connection->shutdown();
  for (const auto& connection : connections) connection->thread.join();
}

bool HttpServer::sleep_unless_stopped(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, duration, [this] { return stopping_; });
}

void HttpServer::stall() {
  ++stalls_;
  std::unique_lock lock(mutex_);
  // A stall ends when the generation moves on: one that begins at 2 is freed by the step to 3,
  // while a later one records 3 and waits for 4.
  const std::size_t generation = release_generation_;
  wake_.wait(lock, [&] { return stopping_ || release_generation_ != generation; });
}

void HttpServer::release_stalls() {
  {
    std::lock_guard lock(mutex_);
    ++release_generation_;
  }
  wake_.notify_all();
}

}  // namespace elvarin::test_support::fake_backend
