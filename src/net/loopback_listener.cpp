// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "net/loopback_listener.h"

#include <fcntl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <list>
#include <utility>

#include "core/error.h"

namespace elvarin::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::string_view kOpenFailed = "The loopback listener could not be opened.";

// A child process (the URL launcher) must not inherit our sockets.
void close_on_exec(int fd) noexcept {
  if (fd >= 0) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// The listener's own answers: fixed text, never anything received.
LoopbackAnswer plain_answer(int status, std::string_view text) {
  LoopbackAnswer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                    {"Cache-Control", "no-store"},
                    {"X-Content-Type-Options", "nosniff"}};
  answer.body = std::string(text) + "\n";
  return answer;
}

// True when the request line names a well-formed HTTP version other than
// 1.0 and 1.1 (the parser reports those and malformed ones alike).
bool names_other_version(std::string_view head) {
  const auto line_end = head.find("\r\n");
  if (line_end == std::string_view::npos) return false;
  const std::string_view line = head.substr(0, line_end);
  const auto space = line.rfind(' ');
  if (space == std::string_view::npos || line.find(' ') == space) return false;
  const std::string_view version = line.substr(space + 1);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return version.size() == 8 && version.starts_with("HTTP/") && digit(version[5]) && version[6] == '.' &&
         digit(version[7]);
}

}  // namespace

namespace detail {

class LoopbackSession;

// Shared with the serving thread. Members are destroyed in reverse order:
// the io_context goes before the counters its pending sessions update.
struct LoopbackListenerState {
  LoopbackLimits limits;
  LoopbackHandler handler;
  std::size_t active = 0;                              // serving thread only
  std::list<std::weak_ptr<LoopbackSession>> sessions;  // serving thread only
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

using State = LoopbackListenerState;

// One connection: read one request head, answer, close. Lives only inside
// the State's io_context.
class LoopbackSession : public std::enable_shared_from_this<LoopbackSession> {
 public:
  LoopbackSession(tcp::socket socket, State& state) : state_(state), stream_(std::move(socket)) {
    parser_.header_limit(static_cast<std::uint32_t>(state_.limits.max_head_bytes));
  }
  ~LoopbackSession() { --state_.active; }
  LoopbackSession(const LoopbackSession&) = delete;
  LoopbackSession& operator=(const LoopbackSession&) = delete;

  void start() {
    stream_.expires_after(state_.limits.io_timeout);
    http::async_read_header(stream_, buffer_, parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
  }

  void close() noexcept { stream_.close(); }

 private:
  void on_head(beast::error_code ec) {
    if (ec == http::error::header_limit) return answer(plain_answer(431, "Request Header Fields Too Large"));
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted) {
      return close();
    }
    if (ec == http::error::bad_version) {
      const auto data = buffer_.cdata();
      const std::string_view head(static_cast<const char*>(data.data()), data.size());
      return answer(names_other_version(head) ? plain_answer(505, "HTTP Version Not Supported")
                                              : plain_answer(400, "Bad Request"));
    }
    // The method decides first, whatever body the request announces.
    if (parser_.is_header_done() && parser_.get().method() != http::verb::get) {
      return answer(plain_answer(501, "Not Implemented"));
    }
    if (ec || !parser_.is_done()) return answer(plain_answer(400, "Bad Request"));  // also a GET with a body
    const auto& request = parser_.get();
    if (request.version() != 10 && request.version() != 11) {
      return answer(plain_answer(505, "HTTP Version Not Supported"));
    }
    LoopbackAnswer handled;
    try {
      const auto target = request.target();
      handled = state_.handler(std::string_view(target.data(), target.size()));
    } catch (...) {
      handled = plain_answer(500, "Internal Server Error");
    }
    answer(std::move(handled));
  }

  void answer(LoopbackAnswer answer) {
    response_.version(10);
    response_.result(static_cast<unsigned>(answer.status));
    for (const auto& header : answer.headers) response_.insert(header.name, header.value);
    response_.insert(http::field::content_length, std::to_string(answer.body.size()));
    response_.body() = std::move(answer.body);
    stream_.expires_after(state_.limits.io_timeout);
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code, std::size_t) {
      // A peer that went away is no concern of ours.
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      self->close();
    });
  }

  State& state_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request_parser<http::empty_body> parser_;
  http::response<http::string_body> response_;
};

}  // namespace detail

namespace {

using detail::LoopbackSession;
using State = detail::LoopbackListenerState;

void accept_next(State& state) {
  state.acceptor.async_accept([&state](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !state.acceptor.is_open()) return;
    if (!ec) {
      close_on_exec(socket.native_handle());
      if (state.active >= state.limits.max_connections) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        ++state.active;
        auto session = std::make_shared<LoopbackSession>(std::move(socket), state);
        state.sessions.remove_if([](const std::weak_ptr<LoopbackSession>& s) { return s.expired(); });
        state.sessions.push_back(session);
        session->start();
      }
    } else if (ec != asio::error::connection_aborted) {
      return;  // a lasting failure (no descriptors left): stop accepting
    }
    accept_next(state);
  });
}

void close_everything(State& state) noexcept {
  beast::error_code ignored;
  state.acceptor.close(ignored);
  for (const auto& weak : state.sessions) {
    if (auto session = weak.lock()) session->close();
  }
  state.sessions.clear();
}

}  // namespace

LoopbackListener::LoopbackListener(LoopbackLimits limits) : state_(std::make_shared<detail::LoopbackListenerState>()) {
  state_->limits = limits;
  auto& acceptor = state_->acceptor;
  beast::error_code ec;
  acceptor.open(tcp::v4(), ec);
  if (!ec) close_on_exec(acceptor.native_handle());
  // Asio's convenience constructor would turn address reuse on.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(false), ec);
  if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  tcp::endpoint bound;
  if (!ec) bound = acceptor.local_endpoint(ec);
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    throw core::OSError(std::string(kOpenFailed), ec.value());
  }
  port_ = bound.port();
}

LoopbackListener::~LoopbackListener() { close(); }

void LoopbackListener::serve(LoopbackHandler handler) {
  if (closed_) throw core::RuntimeError("The loopback listener is closed.");
  if (serving_) throw core::RuntimeError("The loopback listener is already serving.");
  state_->handler = std::move(handler);
  accept_next(*state_);
  serving_ = true;
  // No role: the serving thread keeps the name it is born with.
  thread_ = core::BoundedThread("", [state = state_] {
    try {
      state->io.run();
    } catch (...) {
      // Nothing here throws; if it ever does, the listener just stops.
    }
    close_everything(*state);
  });
}

void LoopbackListener::close(std::chrono::milliseconds join_bound) noexcept {
  if (closed_) return;
  closed_ = true;
  if (!serving_) {
    close_everything(*state_);
    return;
  }
  asio::post(state_->io, [state = state_.get()] { close_everything(*state); });
  if (!thread_.wait_for(join_bound)) {
    // A handler is stuck: stop the loop and let the thread end on its own;
    // it holds its own reference to the state.
    state_->io.stop();
    thread_ = core::BoundedThread();
  }
}

}  // namespace elvarin::net
