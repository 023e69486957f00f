// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/bounded_thread.h"
#include "net_port/http_message.h"

namespace elvarin::net {

namespace detail {
struct LoopbackListenerState;
}  // namespace detail

// What the handler answers to one GET.
struct LoopbackAnswer {
  int status = 200;
  // Written in this order, exactly as given; the listener adds
  // "Content-Length" last and nothing else. Give no framing headers.
  HttpHeaders headers;
  std::string body;
};

// Receives the request target of a GET exactly as sent (path and query).
// Runs on the listener's serving thread; must be quick and must not block.
using LoopbackHandler = std::function<LoopbackAnswer(std::string_view target)>;

struct LoopbackLimits {
  // Connections held open at once; one more is closed without a word.
  std::size_t max_connections = 8;
  // Request line and headers together; a larger head gets 431.
  std::size_t max_head_bytes = 16384;
  // Time for a client to send its request and read the answer.
  std::chrono::milliseconds io_timeout{std::chrono::seconds{10}};
};

// A one-shot HTTP/1.x listener on 127.0.0.1 at a port the system picks, for
// the answer a browser brings back to the program. Serves only GET: other
// methods get 501, a version other than 1.0 or 1.1 505, a malformed request
// or one with a body 400, an over-long head 431, all
// with a fixed plain page and no echo of what was received. One request per
// connection, answered as HTTP/1.0 and then closed. Nothing is logged.
//
// Thread: the object is used from one thread; the handler runs on the
// serving thread. Its state is shared with that thread, so a serving thread
// that outlives a bounded close() touches nothing freed.
class LoopbackListener {
 public:
  // Binds 127.0.0.1:0 with address reuse off and starts listening. Throws
  // core::OSError "The loopback listener could not be opened." on failure.
  explicit LoopbackListener(LoopbackLimits limits = {});
  // Closes as close() does.
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const noexcept { return port_; }

  // Starts the serving thread. Once only; throws core::RuntimeError
  // "The loopback listener is already serving." otherwise, or
  // "The loopback listener is closed." after close().
  void serve(LoopbackHandler handler);

  // Stops serving, waits at most `join_bound` for the serving thread (left
  // to finish on its own past that), and closes the listening socket and
  // every open connection. Idempotent; never throws.
  void close(std::chrono::milliseconds join_bound = std::chrono::seconds{1}) noexcept;

 private:
  std::shared_ptr<detail::LoopbackListenerState> state_;
  core::BoundedThread thread_;
  std::uint16_t port_ = 0;
  bool serving_ = false;
  bool closed_ = false;
};

}  // namespace elvarin::net
