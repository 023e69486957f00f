// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "net/proxy_route.h"
#include "net/websocket_connection.h"
#include "net/websocket_error.h"
#include "net/websocket_stream.h"
#include "net/websocket_url.h"

namespace elvarin::net {

// The Beast connection behind BeastWebSocketConnector. It owns an
// io_context run by its own I/O thread ("elvarin-live-socket-io"); every Beast operation is
// asynchronous and runs there, so the stream is never touched by two
// threads. Callers block on the results of those operations (see
// WebSocketConnection for the roles). Destroying it cuts the connection,
// stops the I/O thread and joins it; it must not be destroyed on that
// thread (nothing running there owns it).
class WebSocketSession final : public WebSocketConnection {
 public:
  WebSocketSession(std::shared_ptr<WebSocketTls> tls, std::chrono::milliseconds close_timeout);
  ~WebSocketSession() override;
  WebSocketSession(const WebSocketSession&) = delete;
  WebSocketSession& operator=(const WebSocketSession&) = delete;

  // Runs the opening on the I/O thread and waits for it; failures as
  // WebSocketConnector::connect. shutdown() during it aborts it.
  void open(const WebSocketUrl& url, const std::optional<ProxyRoute>& proxy, const WebSocketRequest& request);

  const WebSocketHandshakeResponse& handshake_response() const noexcept override { return handshake_; }
  void send_binary(std::span<const std::uint8_t> payload) override;
  void send_text(std::string_view text) override;
  WebSocketMessage receive() override;
  std::optional<WebSocketMessage> receive_for(std::chrono::milliseconds timeout) override;
  void close(std::uint16_t code, std::string_view reason) override;
  void set_close_timeout(std::chrono::milliseconds timeout) noexcept override;
  void shutdown() noexcept override;
  bool is_open() const noexcept override;
  std::optional<WebSocketCloseFrame> close_received() const override;
  std::optional<WebSocketCloseFrame> close_sent() const override;

 private:
  using error_code = websocket_detail::error_code;

  // Completion of one write or close, guarded by mutex_.
  struct Pending {
    bool done = false;
    bool failed = false;
  };
  struct WriteJob {
    enum class Kind { kText, kBinary, kClose } kind;
    boost::asio::const_buffer payload;
    boost::beast::websocket::close_reason reason;
    std::shared_ptr<Pending> pending;
  };
  enum class Stage { kResolve, kConnect, kProxyTls, kProxy, kTls, kHandshake };
  struct OpenPlan {
    WebSocketUrl url;
    std::optional<ProxyRoute> proxy;
    HttpHeaders headers;
    std::chrono::milliseconds timeout{};
    std::size_t max_message_bytes = 0;
  };

  // Opening steps (I/O thread).
  void start_open();
  void on_connected();
  template <class Tunnel>
  void send_connect(Tunnel& tunnel);
  void start_origin();
  void on_handshake(error_code error);
  void fail_open(Stage stage, error_code error);

  // Open connection (I/O thread).
  void send(WriteJob::Kind kind, boost::asio::const_buffer payload);
  void pump_writes();
  void complete_write(const std::shared_ptr<Pending>& pending, bool failed);
  void start_read();
  void on_read(error_code error);
  void on_control(boost::beast::websocket::frame_type kind, boost::beast::string_view payload);
  void note_failure(error_code error);
  void arm_closing_timer(std::chrono::milliseconds timeout);
  void cut() noexcept;
  void release() noexcept;

  WebSocketClosedError closed_error() const;  // mutex_ held

  std::shared_ptr<WebSocketTls> tls_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;

  // I/O thread only.
  OpenPlan plan_;
  boost::asio::steady_timer open_timer_;
  boost::asio::steady_timer closing_timer_;
  bool closing_armed_ = false;
  boost::asio::ip::tcp::resolver resolver_;
  boost::asio::ip::tcp::socket socket_;
  std::unique_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> proxy_tls_;
  boost::beast::http::request<boost::beast::http::empty_body> connect_request_;
  std::optional<boost::beast::http::response_parser<boost::beast::http::empty_body>> proxy_answer_;
  boost::beast::flat_buffer proxy_buffer_;
  boost::beast::websocket::response_type response_;
  std::unique_ptr<websocket_detail::WebSocketStream> stream_;
  boost::asio::ip::tcp::socket* lowest_ = nullptr;  // the socket in use
  bool aborted_ = false;
  bool timed_out_ = false;
  bool ended_ = false;
  boost::beast::flat_buffer read_buffer_;
  std::deque<WriteJob> writes_;
  bool writing_ = false;
  std::promise<void> opened_;

  WebSocketHandshakeResponse handshake_;  // written once before open() returns

  std::atomic<std::int64_t> close_timeout_ms_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool over_ = false;                            // guarded by mutex_
  std::optional<WebSocketCloseFrame> received_;  // guarded by mutex_
  std::optional<WebSocketCloseFrame> sent_;      // guarded by mutex_
  bool read_pending_ = false;                    // guarded by mutex_
  std::optional<WebSocketMessage> inbox_;        // guarded by mutex_
  std::shared_ptr<Pending> close_job_;           // guarded by mutex_

  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace elvarin::net
