// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "net/websocket_tls.h"
#include "net_port/http_message.h"

namespace elvarin::net::websocket_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

using Done = std::function<void(error_code)>;
using Transferred = std::function<void(error_code, std::size_t)>;

// The operations the connection needs of its WebSocket stream, whatever
// layers lie below it (plain TCP, TLS, TLS inside a TLS proxy tunnel).
// I/O thread only.
class WebSocketStream {
 public:
  virtual ~WebSocketStream() = default;

  virtual tcp::socket& socket() = 0;
  // TLS to the origin; completes at once for plain ws.
  virtual void tls_handshake(const std::string& host, Done done) = 0;
  virtual void handshake(const std::string& host, const std::string& target, const HttpHeaders& headers,
                         ws::response_type& response, Done done) = 0;
  // Settings of the open connection.
  virtual void configure(std::size_t max_message_bytes,
                         std::function<void(ws::frame_type, beast::string_view)> on_control) = 0;
  virtual void read(beast::flat_buffer& buffer, Transferred done) = 0;
  virtual bool got_text() const = 0;
  virtual void write(bool text, asio::const_buffer payload, Transferred done) = 0;
  virtual void close(const ws::close_reason& reason, Done done) = 0;
  virtual ws::close_reason reason() const = 0;
};

template <class Ws>
class WebSocketStreamOver final : public WebSocketStream {
  static constexpr bool kTls = !std::is_same_v<typename Ws::next_layer_type, tcp::socket>;

 public:
  template <class... Args>
  explicit WebSocketStreamOver(Args&&... args) : ws_(std::forward<Args>(args)...) {}

  tcp::socket& socket() override { return beast::get_lowest_layer(ws_); }

  void tls_handshake(const std::string& host, Done done) override {
    if constexpr (kTls) {
      if (!WebSocketTls::expect_peer(ws_.next_layer().native_handle(), host)) {
        asio::post(ws_.get_executor(), [done] { done(asio::error::invalid_argument); });
        return;
      }
      ws_.next_layer().async_handshake(asio::ssl::stream_base::client, done);
    } else {
      (void)host;
      asio::post(ws_.get_executor(), [done] { done({}); });
    }
  }

  void handshake(const std::string& host, const std::string& target, const HttpHeaders& headers,
                 ws::response_type& response, Done done) override {
    ws_.set_option(ws::stream_base::decorator([headers](ws::request_type& request) {
      // No library banner on the wire: the caller names its own client.
      request.erase(beast::http::field::user_agent);
      for (const auto& header : headers) request.insert(header.name, header.value);
    }));
    ws_.set_option(ws::stream_base::timeout{ws::stream_base::none(), ws::stream_base::none(), false});
    ws_.async_handshake(response, host, target, done);
  }

  void configure(std::size_t max_message_bytes,
                 std::function<void(ws::frame_type, beast::string_view)> on_control) override {
    ws_.read_message_max(max_message_bytes);
    // One message, one frame: a PCM frame goes out as a single frame.
    ws_.auto_fragment(false);
    ws_.control_callback(std::move(on_control));
  }

  void read(beast::flat_buffer& buffer, Transferred done) override { ws_.async_read(buffer, done); }
  bool got_text() const override { return ws_.got_text(); }

  void write(bool text, asio::const_buffer payload, Transferred done) override {
    ws_.text(text);
    ws_.async_write(payload, done);
  }

  void close(const ws::close_reason& reason, Done done) override { ws_.async_close(reason, done); }
  ws::close_reason reason() const override { return ws_.reason(); }

 private:
  Ws ws_;
};

using PlainStream = ws::stream<tcp::socket>;
using TlsStream = ws::stream<beast::ssl_stream<tcp::socket>>;
// The proxy leg is a plain asio TLS stream: Beast's ssl_stream cannot
// carry another TLS layer.
using TlsInTlsStream = ws::stream<beast::ssl_stream<asio::ssl::stream<tcp::socket>>>;

// One maker per stream kind, each in its own file: every kind instantiates
// the whole of Beast's WebSocket machinery, and apart they build in parallel.
std::unique_ptr<WebSocketStream> make_plain_stream(tcp::socket socket);
std::unique_ptr<WebSocketStream> make_tls_stream(tcp::socket socket, asio::ssl::context& context);
std::unique_ptr<WebSocketStream> make_tls_in_tls_stream(asio::ssl::stream<tcp::socket> proxy_leg,
                                                        asio::ssl::context& context);

}  // namespace elvarin::net::websocket_detail
