// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace elvarin::api {

// One answer of the callback listener.
struct CallbackAnswer {
  int status = 200;
  // Written in this order; the listener adds "Content-Length" last.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Gets the request target of each GET exactly as sent. Runs on the
// listener's serving thread, may outlive the flow that made it, and so owns
// everything it touches.
using CallbackRequestHandler = std::function<CallbackAnswer(std::string_view target)>;

// The one-shot HTTP listener the browser comes back to: bound to 127.0.0.1
// at a port the system picked, address reuse off, GET only (other methods
// get 501 without reaching the handler), nothing logged. The network layer
// implements it; the flow owns it for one sign-in. Thread: the flow's.
class CallbackListener {
 public:
  virtual ~CallbackListener() = default;
  virtual std::uint16_t port() const noexcept = 0;
  // Starts serving on a thread of the listener's own.
  virtual void serve(CallbackRequestHandler handler) = 0;
  // Stops serving, waits at most `join_bound` for the serving thread and
  // closes the listening socket. Never throws.
  virtual void close(std::chrono::milliseconds join_bound) noexcept = 0;
};

// Makes bound listeners; throws any failure to bind.
class CallbackListenerFactory {
 public:
  virtual ~CallbackListenerFactory() = default;
  virtual std::unique_ptr<CallbackListener> bind() = 0;
};

}  // namespace elvarin::api
