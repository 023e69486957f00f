// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/fake_backend/live_route.h"

namespace elvarin::test_support {

// What one connection of the fake server does, step by step, after reading
// the client's handshake request. Without refuse() or stall_handshake() the
// handshake is accepted. When the steps run out with the connection still
// open, the server keeps reading (and recording) until the client closes.
class WebSocketScript {
 public:
  struct Step {
    enum class Kind {
      kSendText,
      kSendBinary,
      kReceive,
      kReceiveUntilText,
      kPause,
      kAwaitRelease,
      kClose,
      kStall,
      kDrop
    } kind;
    std::string payload;     // message or close reason
    std::uint16_t code = 0;  // close code
    std::size_t count = 0;   // messages to receive
    std::chrono::milliseconds pause{0};
  };

  // Answers the handshake with this status, headers and body; no upgrade.
  WebSocketScript& refuse(int status, std::vector<std::pair<std::string, std::string>> headers = {},
                          std::string body = {});
  // Accepts TCP and never answers the handshake (until the server stops).
  WebSocketScript& stall_handshake();
  WebSocketScript& send_text(std::string text);
  WebSocketScript& send_binary(std::string bytes);
  // Reads and records this many messages before the next step.
  WebSocketScript& receive(std::size_t count);
  // Reads and records messages up to and including the first text message
  // (the client's stop message on the live route).
  WebSocketScript& receive_until_text();
  // Neither reads nor writes for this long (a slow reader); ends early
  // when the server stops.
  WebSocketScript& pause(std::chrono::milliseconds duration);
  // Waits, neither reading nor writing, until the test calls release().
  WebSocketScript& await_release();
  // Runs the closing handshake with this code and reason.
  WebSocketScript& close(std::uint16_t code, std::string reason = {});
  // Holds the connection without reading or writing until the server stops.
  WebSocketScript& stall();
  // Drops TCP without a close frame.
  WebSocketScript& drop();

  std::optional<int> refusal_status;
  std::vector<std::pair<std::string, std::string>> refusal_headers;
  std::string refusal_body;
  bool stalls_handshake = false;
  std::vector<Step> steps;
};

// What the server saw on one connection.
struct WebSocketConnectionRecord {
  struct Message {
    bool text = false;
    std::string data;
    std::chrono::steady_clock::time_point received_at;  // when the server had read it whole
  };
  std::string target;                                        // path and query of the handshake request
  std::string meeting_id;                                    // the encoded id segment, on the live route
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  bool upgraded = false;
  std::vector<Message> messages;
  std::optional<std::pair<std::uint16_t, std::string>> client_close;  // code, reason
  bool finished = false;                                              // the connection's handler has ended

  std::optional<std::string> header(std::string_view name) const;  // first, case-insensitive
};

// A WebSocket server on 127.0.0.1 at an ephemeral port, for tests: plain ws,
// or wss with a certificate and key given in PEM. Connections take the
// queued scripts in order (the default script afterwards) and each runs on
// its own thread with blocking Beast calls. Stopping (the destructor) shuts
// every socket down, ends stalls and joins every thread. Thread-safe.
//
// In front of the fake backend (serve_backend()), the server is the
// backend's origin for the client: the live route
// "/v1/meetings/{id}/stream" is served here with the scripts, every other
// WebSocket target answers 404, and plain HTTP requests are relayed to the
// fake backend's HTTP server and answered with what it said. Only
// connections to the live route are counted and recorded then.
class FakeWebSocketServer {
 public:
  struct Tls {
    std::string certificate_pem;
    std::string key_pem;
  };

  explicit FakeWebSocketServer(std::optional<Tls> tls = std::nullopt);
  ~FakeWebSocketServer();
  FakeWebSocketServer(const FakeWebSocketServer&) = delete;
  FakeWebSocketServer& operator=(const FakeWebSocketServer&) = delete;

  std::uint16_t port() const noexcept;
  // "ws://127.0.0.1:PORT" or "wss://127.0.0.1:PORT" followed by the target.
  std::string url(std::string_view target = "/") const;

  // Serves the live route and relays HTTP to the fake backend on this
  // loopback port. Call before any client connects.
  void serve_backend(std::uint16_t backend_port);
  // "http://127.0.0.1:PORT": the origin a client is given.
  std::string http_origin() const;

  // The script of the next connection not yet scripted.
  void enqueue(WebSocketScript script);
  // Lets one connection waiting in await_release() go on (now, or when it
  // gets there).
  void release();

  // Waits until `count` connections have arrived / have finished.
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds{10});
  bool wait_until_finished(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds{10});
  // Waits until connection `index` has recorded `count` messages.
  bool wait_for_messages(std::size_t index, std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds{10});
  std::size_t connection_count() const;
  // A copy of one connection's record.
  WebSocketConnectionRecord connection(std::size_t index) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread acceptor_;
};

// Scripts of the live-caption route (its messages: live_route.h).
namespace live_route {

// A handshake answered with a problem document (application/problem+json).
WebSocketScript refused(int status, std::string_view code,
                        std::vector<std::pair<std::string, std::string>> headers = {});

}  // namespace live_route

}  // namespace elvarin::test_support
