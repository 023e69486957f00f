// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "net/in_memory_transport.h"

#include <utility>

#include "net/content_length.h"
#include "net_port/transport_error.h"

namespace elvarin::net {

InMemoryTransport::InMemoryTransport(InMemoryHandler handler) : handler_(std::move(handler)) {}

bool InMemoryTransport::aborted_since(std::size_t generation) const {
  std::lock_guard lock(mutex_);
  return abort_generation_ != generation;
}

ExchangeEnd InMemoryTransport::send(const HttpRequest& request, ResponseHandler& handler) {
  std::size_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    ++in_flight_;
    generation = abort_generation_;
  }
  struct InFlight {
    InMemoryTransport& self;
    ~InFlight() {
      std::lock_guard lock(self.mutex_);
      --self.in_flight_;
    }
  } in_flight{*this};

  RequestObserver* observer = request.observer;
  if (observer) observer->on_dispatch();
  if (observer) observer->on_connection_step(ConnectionStep::kReady, -1);
  if (observer) observer->on_socket_operation(SocketOperation::kWrite);
  RecordedHttpRequest recorded{request.method, request.url, request.headers, std::string(request.body)};
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(recorded);
  }
  InMemoryResponse response = handler_(recorded);
  if (aborted_since(generation)) throw TransportError(TransportFailure::kAborted);

  ResponseHead head{response.status, std::move(response.headers)};
  if (observer) observer->on_socket_operation(SocketOperation::kRead);
  declared_content_length(head);
  if (observer) observer->on_connection_step(ConnectionStep::kHeadReceived, -1);
  if (handler.on_head(head) == BodyDecision::kStop) return ExchangeEnd::kStopped;
  if (response.body.empty()) return ExchangeEnd::kComplete;
  if (handler.on_body(response.body) == BodyDecision::kStop) return ExchangeEnd::kStopped;
  return ExchangeEnd::kComplete;
}

void InMemoryTransport::abort_in_flight() noexcept {
  std::lock_guard lock(mutex_);
  if (in_flight_ > 0) ++abort_generation_;
}

void InMemoryTransport::close() {
  std::lock_guard lock(mutex_);
  ++close_count_;
}

std::vector<RecordedHttpRequest> InMemoryTransport::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t InMemoryTransport::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::size_t InMemoryTransport::close_count() const {
  std::lock_guard lock(mutex_);
  return close_count_;
}

}  // namespace elvarin::net
