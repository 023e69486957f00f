// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <string_view>

#include "net_port/http_message.h"

namespace elvarin::net {

enum class BodyDecision {
  kContinue,  // keep reading the answer
  kStop,      // end the exchange now; nothing more is read
};

// How an exchange ended when no failure was raised.
enum class ExchangeEnd {
  kComplete,  // the whole answer was delivered
  kStopped,   // the handler asked to stop; the connection is not reused
};

// Receives one answer as it arrives, on the sending thread. Nothing is
// buffered by the transport beyond the piece being delivered, so the
// handler can bound memory itself. An exception thrown by either call
// ends the exchange (the connection is dropped) and propagates out of
// HttpTransport::send unchanged.
class ResponseHandler {
 public:
  virtual ~ResponseHandler() = default;
  // Once, when the status line and every header have arrived and before
  // any body byte is handed on. A Content-Length that is not a
  // non-negative integer never gets here (TransportError
  // kBadContentLength instead).
  virtual BodyDecision on_head(const ResponseHead& head) = 0;
  // Each piece of the raw body, exactly as the server sent it (never
  // content-decoded; chunked framing removed). Not called for an empty body.
  virtual BodyDecision on_body(std::string_view chunk) = 0;
};

enum class SocketOperation { kWrite, kRead };

// Steps of the connection, reported to RequestObserver::on_connection_step.
enum class ConnectionStep {
  kSocketOpened,  // a new socket exists and is about to connect; socket is valid
  kReady,         // connected (TLS done, or a pooled connection reused) and
                  // about to write the request; socket is the one in use
  kHeadReceived,  // the answer's head has arrived; socket is -1
};

// Per-request hooks, called on the sending thread. Any hook may throw to
// refuse: the exchange ends at once, before the data in question moves,
// and the exception propagates out of HttpTransport::send unchanged.
class RequestObserver {
 public:
  virtual ~RequestObserver() = default;
  // Once, before anything is resolved, connected or written.
  virtual void on_dispatch() {}
  // Before each piece of the request leaves (kWrite) and as each piece of
  // the answer arrives, before it is handed on (kRead). What each
  // transport covers is stated at the transport.
  virtual void on_socket_operation(SocketOperation) {}
  // Trace of the connection; socket is the OS descriptor, or -1. A hook
  // may dup() the descriptor to shut it down later; it never closes it.
  virtual void on_connection_step(ConnectionStep, int /*socket*/) {}
};

// The port every HTTP exchange of the client goes through. One
// implementation per kind: the libcurl network transport and the
// in-process transport of tests.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Sends one request and delivers its answer to the handler. Failures
  // below HTTP are TransportError; whatever the handler or the observer
  // throws propagates unchanged. Never follows redirects: a 3xx answer is
  // delivered like any other.
  virtual ExchangeEnd send(const HttpRequest& request, ResponseHandler& handler) = 0;

  // Interrupts the exchange in flight at the moment of the call, from any
  // thread: its socket is shut down in both directions, so a blocked read
  // or write returns at once and send fails with TransportError kAborted
  // (unless a hook already threw). Does nothing when nothing is in flight;
  // later exchanges are unaffected.
  virtual void abort_in_flight() noexcept = 0;

  // Releases pooled connections. A later send opens new ones.
  virtual void close() = 0;

  // True when the exchange leaves the process over a socket. In-process
  // transports answer false: they hold no socket to fence one by one.
  virtual bool is_network() const noexcept = 0;
};

// A whole answer held in memory; for small answers, tests and tools.
struct BufferedResponse {
  ResponseHead head;
  std::string body;
};

// Sends and buffers the complete answer.
BufferedResponse fetch(HttpTransport& transport, const HttpRequest& request);

}  // namespace elvarin::net
