// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "fake_websocket_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <chrono>
#include <set>

namespace elvarin::test_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ws = boost::beast::websocket;
using tcp = asio::ip::tcp;

WebSocketScript& WebSocketScript::refuse(int status, std::vector<std::pair<std::string, std::string>> headers,
                                         std::string body) {
  refusal_status = status;
  refusal_headers = std::move(headers);
  refusal_body = std::move(body);
  return *this;
}
// A flag and not a step, because it acts before the upgrade: the connection is held until the
// server stops, and no step runs.
WebSocketScript& WebSocketScript::stall_handshake() {
  stalls_handshake = true;
  return *this;
}
WebSocketScript& WebSocketScript::send_text(std::string text) {
  steps.push_back({Step::Kind::kSendText, std::move(text)});
  return *this;
}
WebSocketScript& WebSocketScript::send_binary(std::string bytes) {
  steps.push_back({Step::Kind::kSendBinary, std::move(bytes)});
  return *this;
}
// Counts whole messages, text and binary alike.
WebSocketScript& WebSocketScript::receive(std::size_t count) {
  steps.push_back({Step::Kind::kReceive, {}, 0, count});
  return *this;
}
// Binary messages that arrive before the text one are recorded as well.
WebSocketScript& WebSocketScript::receive_until_text() {
  steps.push_back({Step::Kind::kReceiveUntilText});
  return *this;
}
// Stopping the server cuts the pause short.
WebSocketScript& WebSocketScript::pause(std::chrono::milliseconds duration) {
  steps.push_back({Step::Kind::kPause, {}, 0, 0, duration});
  return *this;
}
// Each such step uses up one release() call, which may also have come before the step is reached.
WebSocketScript& WebSocketScript::await_release() {
  steps.push_back({Step::Kind::kAwaitRelease});
  return *this;
}
WebSocketScript& WebSocketScript::close(std::uint16_t code, std::string reason) {
  steps.push_back({Step::Kind::kClose, std::move(reason), code});
  return *this;
}
WebSocketScript& WebSocketScript::stall() {
  steps.push_back({Step::Kind::kStall});
  return *this;
}
WebSocketScript& WebSocketScript::drop() {
  steps.push_back({Step::Kind::kDrop});
  return *this;
}

// Header names are compared without regard to case, and the first match wins. Lengths are compared
// first so that std::equal cannot run past the shorter name, and the casts are needed because
// tolower is undefined for negative char values.
std::optional<std::string> WebSocketConnectionRecord::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return std::nullopt;
}

// Shared by the server object, the accept thread and the handler threads. The threads hold it
// through shared_ptr copies and do not touch the server object itself.
struct FakeWebSocketServer::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  // Serves waiters with different conditions (stop, release, records), hence notify_all; waking
  // just one could pick a thread whose condition is still false.
  std::condition_variable changed;
  std::optional<std::uint16_t> backend_port;      // guarded by mutex
  std::deque<WebSocketScript> scripts;            // guarded by mutex
  // Records are only ever appended, so an index stays valid for the life of the server and
  // identifies a connection across threads.
  std::deque<WebSocketConnectionRecord> records;  // guarded by mutex
  std::set<int> sockets;                          // guarded by mutex
  std::vector<std::thread> handlers;              // guarded by mutex
  // A count and not a flag, so releases given early or in a row are not lost.
  std::size_t releases = 0;                       // guarded by mutex
  bool stopping = false;                          // guarded by mutex

  // Changes one record under the lock and wakes the waiters. The callback must not call a State
  // method that locks, since the mutex is not recursive.
  template <class Change>
  void update(std::size_t index, Change change) {
    std::lock_guard lock(mutex);
    change(records[index]);
    changed.notify_all();
  }

  // A new record and the script it runs.
  std::pair<std::size_t, WebSocketScript> claim() {
    std::lock_guard lock(mutex);
    WebSocketScript script;
    // With nothing queued the default script is used, which has no steps: it ends up reading until
    // the client leaves.
    if (!scripts.empty()) {
      script = std::move(scripts.front());
      scripts.pop_front();
    }
    records.emplace_back();
    changed.notify_all();
    return {records.size() - 1, std::move(script)};
  }

  void wait_stopped() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stopping; });
  }
  // Returns the same way whether the time ran out or the server stopped; after a stop the caller's
  // next socket operation fails because the socket is shut down.
  void wait_stopped_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, duration, [&] { return stopping; });
  }
  // False when the server stopped first.
  bool wait_released() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stopping || releases > 0; });
    // A stop wins over a release that is still pending.
    if (stopping) return false;
    // Uses up one release, so two waiting connections need two calls.
    --releases;
    return true;
  }
};

namespace {

using State = FakeWebSocketServer::State;
using Request = http::request<http::string_body>;

// Forgets a socket before its stream closes it, so a stop never shuts down
// a descriptor number that has been reused.
class Registration {
 public:
  // Inserting and testing the stop flag under one lock closes a gap: a socket registered after the
  // destructor has gone through the set would otherwise stay open and block its handler, and the
  // join with it.
  Registration(State& state, int socket) : state_(state), socket_(socket) {
    std::lock_guard lock(state_.mutex);
    state_.sockets.insert(socket_);
    if (state_.stopping) ::shutdown(socket_, SHUT_RDWR);
  }
  ~Registration() {
    std::lock_guard lock(state_.mutex);
    state_.sockets.erase(socket_);
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  State& state_;
  int socket_;
};

// Reads up to `limit` messages, or up to and including the first text one.
template <class Stream>
void read_messages(State& state, std::size_t index, ws::stream<Stream>& socket, std::size_t limit, bool until_text) {
  beast::flat_buffer buffer;
  for (std::size_t n = 0; n < limit; ++n) {
    beast::error_code error;
    // Returns once a whole message has been read, however many frames it came in.
    socket.read(buffer, error);
    // The client sent a close frame. Its code and reason are recorded before the throw, which ends
    // the script from whatever step was reading.
    if (error == ws::error::closed) {
      const auto reason = socket.reason();
      state.update(index, [&](WebSocketConnectionRecord& record) {
        record.client_close =
            std::make_pair(static_cast<std::uint16_t>(reason.code), std::string(reason.reason.c_str()));
      });
      throw beast::system_error(error);
    }
    // Any other failure, such as a lost connection, ends the script without setting client_close.
    if (error) throw beast::system_error(error);
    WebSocketConnectionRecord::Message message{socket.got_text(), beast::buffers_to_string(buffer.data()),
                                               std::chrono::steady_clock::now()};
    // Without this the next message would be appended to the bytes of this one.
    buffer.consume(buffer.size());
    // Read before the message is moved into the record.
    const bool text = message.text;
    state.update(index, [&](WebSocketConnectionRecord& record) { record.messages.push_back(std::move(message)); });
    if (until_text && text) return;
  }
}

// Plays a script on a connection whose request the caller has already read. Socket errors leave as
// exceptions and are caught in serve.
template <class Stream>
void run_script(State& state, std::size_t index, ws::stream<Stream>& socket, const WebSocketScript& script,
                const Request& request) {
  // Recorded before the refusal check, so refused connections also show their target and headers.
  state.update(index, [&](WebSocketConnectionRecord& record) {
    record.target = std::string(request.target());
    record.meeting_id = live_route::meeting_of(record.target).value_or("");
    for (const auto& field : request) {
      record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
  });
  // A refusal is a plain HTTP response on the layer below the WebSocket, since no upgrade has
  // taken place. The record's upgraded flag is not set on this path.
  if (script.refusal_status) {
    http::response<http::string_body> response{static_cast<http::status>(*script.refusal_status), 11};
    for (const auto& [name, value] : script.refusal_headers) response.insert(name, value);
    response.body() = script.refusal_body;
    // Sets Content-Length from the body, so the body must be in place first.
    response.prepare_payload();
    http::write(socket.next_layer(), response);
    return;
  }
  // 64u << 20 is 67,108,864 bytes, above Beast's default limit, so that large messages do not fail
  // the read.
  socket.read_message_max(64u << 20);
  // Takes the request that was already read; the overload without it would wait for a second one
  // from the client.
  socket.accept(request);
  state.update(index, [](WebSocketConnectionRecord& record) { record.upgraded = true; });
  for (const auto& step : script.steps) {
    switch (step.kind) {
      case WebSocketScript::Step::Kind::kSendText:
      case WebSocketScript::Step::Kind::kSendBinary:
        // The mode sticks to the stream, so it is set before each write; otherwise a text message
        // after a binary one would go out as binary.
        socket.text(step.kind == WebSocketScript::Step::Kind::kSendText);
        socket.write(asio::buffer(step.payload));
        break;
      case WebSocketScript::Step::Kind::kReceive:
        read_messages(state, index, socket, step.count, false);
        break;
      case WebSocketScript::Step::Kind::kReceiveUntilText:
        // The largest size_t serves as no limit, leaving the first text message or an error to end
        // the loop.
        read_messages(state, index, socket, static_cast<std::size_t>(-1), true);
        break;
      case WebSocketScript::Step::Kind::kPause:
        state.wait_stopped_for(step.pause);
        break;
      case WebSocketScript::Step::Kind::kAwaitRelease:
        // False means the server is stopping, so the remaining steps are abandoned.
        if (!state.wait_released()) return;
        break;
      case WebSocketScript::Step::Kind::kClose: {
        // Sends the close frame and then blocks until the client's own arrives, dropping data
        // messages met on the way. That is why reason() afterwards holds the client's code and not
        // the scripted one.
        socket.close(ws::close_reason(static_cast<ws::close_code>(step.code), step.payload));
        const auto reason = socket.reason();
        state.update(index, [&](WebSocketConnectionRecord& record) {
          record.client_close =
              std::make_pair(static_cast<std::uint16_t>(reason.code), std::string(reason.reason.c_str()));
        });
        return;
      }
      case WebSocketScript::Step::Kind::kStall:
        return state.wait_stopped();
      case WebSocketScript::Step::Kind::kDrop: {
        // No close frame, as a cut-off ends a stream, but what was written
        // goes first: closing over unread input resets the connection, and
        // the reset can discard frames the client has not read yet.
        auto& lowest = beast::get_lowest_layer(socket);
        beast::error_code ignored;
        // Shuts only the sending side: the client gets everything written and then end of stream,
        // while this side can still read.
        lowest.shutdown(tcp::socket::shutdown_send, ignored);
        const int fd = lowest.native_handle();
        // Limits the draining to about two seconds in case the client never closes.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        std::array<char, 4096> sink{};
        while (std::chrono::steady_clock::now() < until) {
          // Waits in slices of 100 ms, so the deadline is checked even when the client sends
          // nothing.
          pollfd readable{fd, POLLIN, 0};
          const int ready = ::poll(&readable, 1, 100);
          if (ready < 0) break;
          if (ready == 0) continue;
          // Zero means the client has closed its side. The bytes are taken straight from the
          // descriptor and thrown away, so over TLS they are not even decrypted.
          if (::recv(fd, sink.data(), sink.size(), 0) <= 0) break;
        }
        lowest.shutdown(tcp::socket::shutdown_receive, ignored);
        return;
      }
    }
  }
  // After the last step the connection stays open and messages are still recorded, until the
  // client closes or the read fails.
  read_messages(state, index, socket, static_cast<std::size_t>(-1), false);
}

// One request passed to the fake backend and its answer, as it gave it.
http::response<http::string_body> relay(State& state, std::uint16_t backend_port, Request request) {
  asio::io_context io;
  tcp::socket upstream(io);
  upstream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), backend_port));
  // Registered so that stopping the server also unblocks a handler waiting on the backend.
  // Declared after the socket, it is destroyed first, while the descriptor is still open.
  const Registration registration(state, upstream.native_handle());
  // Asks for a connection that serves one request, as each relay opens its own. This changes the
  // local copy only, so the caller still sees what the client asked for.
  request.keep_alive(false);
  http::write(upstream, request);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Allows 268,435,456 bytes, because the parser's default limit would reject large downloads.
  parser.body_limit(std::uint64_t{256} << 20);
  http::read(upstream, buffer, parser);
  http::response<http::string_body> response = parser.release();
  // The body is now held whole, so its length header is worked out afresh from its size.
  response.prepare_payload();
  beast::error_code ignored;
  upstream.shutdown(tcp::socket::shutdown_both, ignored);
  return response;
}

// In front of the backend: HTTP requests are relayed until one upgrades to
// the live route.
template <class Stream>
void run_front(State& state, std::uint16_t backend_port, ws::stream<Stream>& socket) {
  // Kept outside the loop because a read may take in bytes of the next request, which the
  // following pass then needs.
  beast::flat_buffer buffer;
  for (;;) {
    Request request;
    http::read(socket.next_layer(), buffer, request);
    if (!ws::is_upgrade(request)) {
      http::response<http::string_body> response = relay(state, backend_port, request);
      // The backend was asked to close, but the client's connection follows the client's own wish;
      // otherwise it would be told to reconnect after each request.
      response.keep_alive(request.keep_alive());
      http::write(socket.next_layer(), response);
      if (!request.keep_alive()) return;
      continue;
    }
    // An upgrade to any other path is answered 404 before a script is claimed, so it neither uses
    // one up nor adds a record.
    if (!live_route::meeting_of(std::string_view(request.target().data(), request.target().size()))) {
      http::response<http::string_body> response{http::status::not_found, 11};
      response.set(http::field::content_type, "application/problem+json");
      response.body() = live_route::problem("not_found", 404);
      response.prepare_payload();
      http::write(socket.next_layer(), response);
      return;
    }
    // Claimed this late so that relayed HTTP requests do not use up scripts meant for live
    // connections.
    auto [index, script] = state.claim();
    try {
      if (script.stalls_handshake) return state.wait_stopped();
      run_script(state, index, socket, script, request);
    } catch (...) {
      // Marked here because serve has no index for a connection behind this front. The exception
      // goes on to serve, which ends the connection.
      state.update(index, [](WebSocketConnectionRecord& record) { record.finished = true; });
      throw;
    }
    state.update(index, [](WebSocketConnectionRecord& record) { record.finished = true; });
    return;
  }
}

template <class Stream>
void run_direct(State& state, std::size_t index, ws::stream<Stream>& socket, const WebSocketScript& script) {
  // Stalls before the request is read, so the record keeps no target or headers.
  if (script.stalls_handshake) return state.wait_stopped();
  beast::flat_buffer buffer;
  Request request;
  http::read(socket.next_layer(), buffer, request);
  run_script(state, index, socket, script, request);
}

// `index` and `script` are set for a direct server (claimed at accept);
// in front of the backend they are claimed at the upgrade.
void serve(const std::shared_ptr<State>& state, tcp::socket socket, std::optional<std::size_t> index,
           WebSocketScript script, std::optional<std::uint16_t> backend_port) {
  // Registered before the TLS handshake, so a stop can also break off a client that hangs there.
  const Registration registration(*state, socket.native_handle());
  try {
    // Generic, because the plain and the TLS stream are different types that run the same code.
    const auto run = [&](auto& stream) {
      if (backend_port) {
        run_front(*state, *backend_port, stream);
      } else {
        run_direct(*state, *index, stream, script);
      }
    };
    if (state->tls) {
      ws::stream<beast::ssl_stream<tcp::socket>> stream(std::move(socket), *state->tls);
      // TLS must be set up before the HTTP request can be read through this layer.
      stream.next_layer().handshake(asio::ssl::stream_base::server);
      run(stream);
    } else {
      ws::stream<tcp::socket> stream(std::move(socket));
      run(stream);
    }
  } catch (const std::exception&) {
    // A client that leaves, fails TLS or is cut off ends its script.
  }
  // Reached after a normal end and after a caught error alike, so waiting for a direct connection
  // to finish does not depend on how its script ended.
  if (index) state->update(*index, [](WebSocketConnectionRecord& record) { record.finished = true; });
}

}  // namespace

FakeWebSocketServer::FakeWebSocketServer(std::optional<Tls> tls) : state_(std::make_shared<State>()) {
  if (tls) {
    state_->tls.emplace(asio::ssl::context::tls_server);
    state_->tls->use_certificate_chain(asio::buffer(tls->certificate_pem));
    state_->tls->use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
  }
  // Port 0 lets the system choose a free port, which is read back below; servers running side by
  // side do not collide.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  state_->port = state_->acceptor.local_endpoint().port();
  // Started after listen(), so clients can connect as soon as the constructor returns. The lambda
  // captures the shared state and not `this`.
  acceptor_ = std::thread([state = state_] {
    for (;;) {
      beast::error_code error;
      tcp::socket socket(state->io);
      // Blocks without holding the mutex, which the handlers, the waiting tests and the destructor
      // need in the meantime.
      state->acceptor.accept(socket, error);
      std::lock_guard lock(state->mutex);
      // Tested before the error, because the destructor's shutdown makes accept fail; the other
      // order would loop forever.
      if (state->stopping) return;
      if (error) continue;
      std::optional<std::size_t> index;
      WebSocketScript script;
      // Does the work of claim() inline, as the mutex is already held and claim() would lock it
      // again. The record exists from the moment of accept, so indices follow the order in which
      // connections came in.
      if (!state->backend_port) {
        if (!state->scripts.empty()) {
          script = std::move(state->scripts.front());
          state->scripts.pop_front();
        }
        state->records.emplace_back();
        index = state->records.size() - 1;
      }
      // Stored under the same lock that tested the stop flag, so no handler is added once stopping
      // is set. The new thread may start at once but waits in Registration until this lock is
      // released.
      state->handlers.emplace_back([state, index, script = std::move(script), socket = std::move(socket),
                                    backend = state->backend_port]() mutable {
        serve(state, std::move(socket), index, std::move(script), backend);
      });
      state->changed.notify_all();
    }
  });
}

FakeWebSocketServer::~FakeWebSocketServer() {
  std::vector<std::thread> handlers;
  {
    std::lock_guard lock(state_->mutex);
    // The flag and the shutdowns share one lock: a socket is either in the set and shut down here,
    // or registers later and sees the flag.
    state_->stopping = true;
    ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);
    // Shut down and not closed, since the handler threads still own these sockets and are blocked
    // on them.
    for (const int socket : state_->sockets) ::shutdown(socket, SHUT_RDWR);
    state_->changed.notify_all();
  }
  // Joined first, so that the list of handlers is final when it is taken below.
  acceptor_.join();
  {
    std::lock_guard lock(state_->mutex);
    handlers = std::move(state_->handlers);
  }
  // Joined without the lock, because handlers need it to update their records and to unregister
  // their sockets.
  for (auto& handler : handlers) handler.join();
}

// Needs no lock: the port is written before the accept thread starts and does not change
// afterwards.
std::uint16_t FakeWebSocketServer::port() const noexcept { return state_->port; }

std::string FakeWebSocketServer::url(std::string_view target) const {
  // The target is appended as it is, so it must bring its own leading slash.
  return std::string(state_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(state_->port) + std::string(target);
}

// The port is read at accept, so this affects connections accepted from now on; those already
// accepted keep their mode.
void FakeWebSocketServer::serve_backend(std::uint16_t backend_port) {
  std::lock_guard lock(state_->mutex);
  state_->backend_port = backend_port;
}

std::string FakeWebSocketServer::http_origin() const {
  return std::string(state_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(state_->port);
}

// Scripts are used in the order queued. One added after a connection has claimed its script goes
// to a later connection.
void FakeWebSocketServer::enqueue(WebSocketScript script) {
  std::lock_guard lock(state_->mutex);
  state_->scripts.push_back(std::move(script));
}

void FakeWebSocketServer::release() {
  std::lock_guard lock(state_->mutex);
  ++state_->releases;
  state_->changed.notify_all();
}

// Counts connections recorded since the start, including finished ones. False means the timeout
// passed first.
bool FakeWebSocketServer::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->records.size() >= count; });
}

bool FakeWebSocketServer::wait_until_finished(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  // Looks only at the first `count` records. The size test must come first, or the range would run
  // past the end.
  return state_->changed.wait_for(lock, timeout, [&] {
    return state_->records.size() >= count &&
           std::all_of(state_->records.begin(), state_->records.begin() + static_cast<std::ptrdiff_t>(count),
                       [](const WebSocketConnectionRecord& record) { return record.finished; });
  });
}

bool FakeWebSocketServer::wait_for_messages(std::size_t index, std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  // Also waits for the record itself, so it may be called before the client connects.
  return state_->changed.wait_for(
      lock, timeout, [&] { return state_->records.size() > index && state_->records[index].messages.size() >= count; });
}

std::size_t FakeWebSocketServer::connection_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->records.size();
}

WebSocketConnectionRecord FakeWebSocketServer::connection(std::size_t index) const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy made under the lock, so the caller can read it while the handler goes on
  // writing. An unknown index throws std::out_of_range.
  return state_->records.at(index);
}

namespace live_route {

// Adds the problem content type after the caller's own headers and puts the same status in the
// response line and the body.
WebSocketScript refused(int status, std::string_view code, std::vector<std::pair<std::string, std::string>> headers) {
  headers.emplace_back("Content-Type", "application/problem+json");
  return WebSocketScript().refuse(status, std::move(headers), problem(code, status));
}

}  // namespace live_route

}  // namespace elvarin::test_support
