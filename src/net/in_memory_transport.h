// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "net_port/http_transport.h"

namespace elvarin::net {

// What the in-process transport saw of one request (the body copied).
struct RecordedHttpRequest {
  std::string method;
  std::string url;
  HttpHeaders headers;
  std::string body;
};

// An answer made in process.
struct InMemoryResponse {
  int status = 200;
  HttpHeaders headers;
  std::string body;
};

// Makes the answer to one request. It may throw a TransportError (or
// anything else) to act out a failed exchange. Called on the sending
// thread, possibly on several threads at once.
using InMemoryHandler = std::function<InMemoryResponse(const RecordedHttpRequest& request)>;

// Answers from a handler without a socket, recording every request.
// The answer is delivered the way a network transport does: the
// Content-Length check, then the head, then the body as one chunk (the
// whole body is already held). Observer calls: on_dispatch, one kWrite
// before the handler runs, one kRead before the head; kReady and
// kHeadReceived steps with socket -1.
//
// Thread-safe: clones of a client on several threads may share one.
// abort_in_flight aborts every send in progress at that moment; one that
// has not delivered its head yet fails with TransportError kAborted.
class InMemoryTransport final : public HttpTransport {
 public:
  explicit InMemoryTransport(InMemoryHandler handler);

  ExchangeEnd send(const HttpRequest& request, ResponseHandler& handler) override;
  void abort_in_flight() noexcept override;
  void close() override;
  bool is_network() const noexcept override { return false; }

  std::vector<RecordedHttpRequest> requests() const;
  std::size_t request_count() const;
  std::size_t close_count() const;

 private:
  bool aborted_since(std::size_t generation) const;

  InMemoryHandler handler_;
  mutable std::mutex mutex_;
  std::vector<RecordedHttpRequest> requests_;
  std::size_t close_count_ = 0;
  std::size_t in_flight_ = 0;
  // Every abort that found a send in flight moves this on.
  std::size_t abort_generation_ = 0;
};

}  // namespace elvarin::net
