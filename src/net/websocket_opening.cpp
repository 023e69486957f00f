// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The opening of a WebSocketSession: resolve, TCP, the proxy tunnel, TLS and
// the handshake, one asynchronous step after another on the I/O thread.
#include <boost/asio/connect.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <string>

#include "net/websocket_error.h"
#include "net/websocket_session.h"
#include "net_port/transport_error.h"

namespace elvarin::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ws = boost::beast::websocket;

namespace {

// Carries a session from a parsed URL to a finished handshake. open() runs on the caller's thread:
// it stores the plan, posts start_open() and blocks on a future, while completion handlers on the
// I/O thread each start the next step. Success ends in on_handshake() and failure in fail_open(),
// and either one settles the promise. On the way the socket moves from socket_ into a proxy TLS
// stream or the final stream, and lowest_ has to follow it so that cut() and release() reach the
// live one.
WebSocketHandshakeResponse copy_of(const ws::response_type& response) {
  WebSocketHandshakeResponse copy;
  copy.status = static_cast<int>(response.result_int());
  for (const auto& field : response) {
    copy.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  copy.body = response.body();
  return copy;
}

// Two categories, because errors from the TLS library and those of Asio's own stream layer, such
// as a truncated stream, are reported apart.
bool is_ssl_failure(const boost::system::error_code& error) {
  return error.category() == asio::error::get_ssl_category() ||
         error.category() == asio::ssl::error::get_stream_category();
}

}  // namespace

void WebSocketSession::open(const WebSocketUrl& url, const std::optional<ProxyRoute>& proxy,
                            const WebSocketRequest& request) {
  // Written before the post, which hands plan_ over to the I/O thread; the later steps read it
  // there without a lock.
  plan_ = OpenPlan{url, proxy, request.headers, request.open_timeout, request.max_message_bytes};
  // A promise gives out its future once, so a session can be opened only once.
  std::future<void> opened = opened_.get_future();
  asio::post(io_, [this] { start_open(); });
  opened.get();
}

void WebSocketSession::start_open() {
  // An abort that ran before this handler found no operation to cancel, so the flag has to be
  // tested here.
  if (aborted_) return fail_open(Stage::kResolve, asio::error::operation_aborted);
  open_timer_.expires_after(plan_.timeout);
  // Cancelling the timer completes this wait with an error, and nothing more happens. On a real
  // expiry timed_out_ is set as well, because cut() sets aborted_ and fail_open() must tell a
  // time-out from a requested stop.
  open_timer_.async_wait([this](error_code error) {
    if (error) return;
    timed_out_ = true;
    cut();
  });
  const std::string& host = plan_.proxy ? plan_.proxy->host : plan_.url.host;
  const std::uint16_t port = plan_.proxy ? plan_.proxy->port : plan_.url.port;
  resolver_.async_resolve(host, std::to_string(port),
                          [this](error_code error, asio::ip::tcp::resolver::results_type results) {
                            // The error alone is not enough: an operation may already have
                            // succeeded when cut() runs, with its handler still queued. aborted_
                            // then stops the chain. The later steps test both for the same reason.
                            if (error || aborted_) return fail_open(Stage::kResolve, error);
                            asio::async_connect(socket_, results, [this](error_code error, const auto&) {
                              if (error || aborted_) return fail_open(Stage::kConnect, error);
                              on_connected();
                            });
                          });
}

void WebSocketSession::on_connected() {
  error_code ignored;
  // Audio frames are small and latency matters more than packing.
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  if (!plan_.proxy) return start_origin();
  if (!plan_.proxy->secure) return send_connect(socket_);
  proxy_tls_ = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket>>(std::move(socket_), tls_->context());
  // socket_ has been moved from, so an abort during the proxy handshake must act on the socket
  // inside proxy_tls_.
  lowest_ = &proxy_tls_->next_layer();
  // The expected host has to be set before the handshake, which is when the peer is checked.
  if (!WebSocketTls::expect_peer(proxy_tls_->native_handle(), plan_.proxy->host)) {
    return fail_open(Stage::kProxyTls, asio::error::invalid_argument);
  }
  proxy_tls_->async_handshake(asio::ssl::stream_base::client, [this](error_code error) {
    if (error || aborted_) return fail_open(Stage::kProxyTls, error);
    send_connect(*proxy_tls_);
  });
}

template <class Tunnel>
void WebSocketSession::send_connect(Tunnel& tunnel) {
  const std::string authority = authority_of(plan_.url.host, plan_.url.port);
  // The type is named: from a bare braced list clang 14 emits no destructor
  // for the temporary, and the link fails.
  connect_request_ = http::request<http::empty_body>{http::verb::connect, authority, 11};
  connect_request_.set(http::field::host, authority);
  if (plan_.proxy->authorization) connect_request_.set(http::field::proxy_authorization, *plan_.proxy->authorization);
  // The request, the answer parser and the buffer are members because these operations outlive
  // this call. The captured tunnel is socket_ or *proxy_tls_, and neither is moved until
  // start_origin().
  http::async_write(tunnel, connect_request_, [this, &tunnel](error_code error, std::size_t) {
    if (error || aborted_) return fail_open(Stage::kProxy, error);
    proxy_answer_.emplace();
    // The answer to CONNECT has no body: the tunnel starts after its head.
    proxy_answer_->skip(true);
    http::async_read(tunnel, proxy_buffer_, *proxy_answer_, [this](error_code error, std::size_t) {
      if (error || aborted_) return fail_open(Stage::kProxy, error);
      const unsigned status = proxy_answer_->get().result_int();
      // Bytes after the head would belong to the origin, which has not
      // spoken yet: a proxy that sends them is not a clean tunnel.
      if (status < 200 || status > 299 || proxy_buffer_.size() != 0) {
        // A 407 ends here, and so does a 200 with 3 bytes left in the buffer. The stage, not this
        // error code, decides that the caller sees kConnect.
        return fail_open(Stage::kProxy, http::error::bad_status);
      }
      start_origin();
    });
  });
}

// Picks the layering for the origin. Behind an https proxy the origin's TLS runs inside the
// proxy's; behind an http proxy socket_ already is the tunnel, so it takes the same branch as a
// direct wss connection.
void WebSocketSession::start_origin() {
  if (!plan_.url.secure) {
    stream_ = websocket_detail::make_plain_stream(std::move(socket_));
  } else if (proxy_tls_) {
    stream_ = websocket_detail::make_tls_in_tls_stream(std::move(*proxy_tls_), tls_->context());
    proxy_tls_.reset();
  } else {
    stream_ = websocket_detail::make_tls_stream(std::move(socket_), tls_->context());
  }
  // Until this line lowest_ may point into the moved-from or destroyed proxy stream. No cut() can
  // run in between, since both run on the I/O thread.
  lowest_ = &stream_->socket();
  if (aborted_) return fail_open(Stage::kTls, asio::error::operation_aborted);
  stream_->tls_handshake(plan_.url.host, [this](error_code error) {
    if (error || aborted_) return fail_open(Stage::kTls, error);
    // response_ is a member so that the server's answer is still there for fail_open() when the
    // upgrade is declined.
    stream_->handshake(plan_.url.host_header(), plan_.url.target, plan_.headers, response_,
                       [this](error_code error) { on_handshake(error); });
  });
}

void WebSocketSession::on_handshake(error_code error) {
  if (error || aborted_) return fail_open(Stage::kHandshake, error);
  open_timer_.cancel();
  handshake_ = copy_of(response_);
  stream_->configure(plan_.max_message_bytes,
                     [this](ws::frame_type kind, beast::string_view payload) { on_control(kind, payload); });
  // Last, because it wakes the caller: handshake_ is read without a lock from then on and must
  // already be complete.
  opened_.set_value();
}

void WebSocketSession::fail_open(Stage stage, error_code error) {
  open_timer_.cancel();
  ended_ = true;
  {
    std::lock_guard lock(mutex_);
    over_ = true;
  }
  std::exception_ptr failure;
  // timed_out_ goes first: an expired timer sets aborted_ too, and would otherwise be reported as
  // kAborted.
  if (timed_out_) {
    failure = std::make_exception_ptr(TransportError(TransportFailure::kTimeout));
  } else if (aborted_) {
    failure = std::make_exception_ptr(TransportError(TransportFailure::kAborted));
  } else {
    switch (stage) {
      case Stage::kResolve:
        failure = std::make_exception_ptr(TransportError(TransportFailure::kResolve));
        break;
      case Stage::kConnect:
      case Stage::kProxy:
        failure = std::make_exception_ptr(TransportError(TransportFailure::kConnect));
        break;
      case Stage::kProxyTls:
      case Stage::kTls:
        failure = std::make_exception_ptr(TransportError(TransportFailure::kTls));
        break;
      case Stage::kHandshake:
        // Beast reports upgrade_declined for a status other than 101, such as 401; the answer is
        // then in response_ and is copied into the exception.
        if (error == ws::error::upgrade_declined) {
          failure = std::make_exception_ptr(WebSocketHandshakeError(copy_of(response_)));
        } else if (is_ssl_failure(error)) {
          failure = std::make_exception_ptr(TransportError(TransportFailure::kTls));
        } else if (error == http::error::end_of_stream || error == http::error::partial_message) {
          // The peer hung up before or during its answer. These two codes share the HTTP category
          // tested next, so they must be picked out first or a dropped connection would count as a
          // protocol fault.
          failure = std::make_exception_ptr(TransportError(TransportFailure::kReceive));
        } else if (error.category() == ws::make_error_code(ws::error::closed).category() ||
                   error.category() == http::make_error_code(http::error::bad_version).category()) {
          // The answer was not a proper upgrade.
          failure = std::make_exception_ptr(WebSocketError());
        } else {
          failure = std::make_exception_ptr(TransportError(TransportFailure::kReceive));
        }
        break;
    }
  }
  // The socket is closed before the exception wakes open(), whose caller may then destroy the
  // session.
  release();
  opened_.set_exception(failure);
}

}  // namespace elvarin::net
