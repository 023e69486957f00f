// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/client/egress_transport.h"

#include <utility>

namespace elvarin::api {
namespace {

// One fenced network exchange: the observer that tests every socket
// operation before the head, and the handler that ends the fence when the
// head arrives. Member order matters: the transmission (which holds the
// abort) goes before the reader slot.
class FencedExchange final : public net::RequestObserver, public net::ResponseHandler {
 public:
  FencedExchange(const FieldSend& admission, net::RequestObserver* inner_observer, net::ResponseHandler& inner,
                 std::optional<EgressGate::Reader> reader)
      : admission_(admission), inner_observer_(inner_observer), inner_(inner), reader_(std::move(reader)) {}

  ~FencedExchange() override { end_fence(); }

  void hold(EgressGate::Transmission transmission) { transmission_.emplace(std::move(transmission)); }

  void on_dispatch() override {
    test();
    if (inner_observer_) inner_observer_->on_dispatch();
  }
  void on_socket_operation(net::SocketOperation operation) override {
    test();
    if (inner_observer_) inner_observer_->on_socket_operation(operation);
  }
  void on_connection_step(net::ConnectionStep step, int socket) override {
    if (inner_observer_) inner_observer_->on_connection_step(step, socket);
  }

  net::BodyDecision on_head(const net::ResponseHead& head) override {
    end_fence();
    return inner_.on_head(head);
  }
  net::BodyDecision on_body(std::string_view chunk) override { return inner_.on_body(chunk); }

 private:
  void test() const {
    if (!fenced_) return;
    admission_.require(admission_.still_granted());
  }
  void end_fence() noexcept {
    fenced_ = false;
    transmission_.reset();
    reader_.reset();
  }

  const FieldSend& admission_;
  net::RequestObserver* inner_observer_;
  net::ResponseHandler& inner_;
  bool fenced_ = true;
  std::optional<EgressGate::Transmission> transmission_;
  std::optional<EgressGate::Reader> reader_;
};

}  // namespace

EgressTransport::EgressTransport(std::unique_ptr<net::HttpTransport> wrapped) : wrapped_(std::move(wrapped)) {}

net::ExchangeEnd EgressTransport::send(const net::HttpRequest& request, net::ResponseHandler& handler) {
  return wrapped_->send(request, handler);
}

net::ExchangeEnd EgressTransport::send_admitted(const net::HttpRequest& request, net::ResponseHandler& handler,
                                                const FieldSend& admission, std::optional<EgressGate::Reader> reader) {
  EgressGate& gate = *admission.gate;
  if (!wrapped_->is_network()) {
    net::ExchangeEnd end;
    {
      const EgressGate::Transmission whole = gate.transmission(admission.generation);
      admission.require(whole.granted());
      end = wrapped_->send(request, handler);
    }
    reader.reset();
    return end;
  }

  FencedExchange exchange(admission, request.observer, handler, std::move(reader));
  {
    net::HttpTransport* wrapped = wrapped_.get();
    EgressGate::Transmission transmission =
        gate.transmission(admission.generation, [wrapped] { wrapped->abort_in_flight(); });
    admission.require(transmission.granted());
    exchange.hold(std::move(transmission));
  }
  net::HttpRequest fenced = request;
  fenced.observer = &exchange;
  return wrapped_->send(fenced, exchange);
}

}  // namespace elvarin::api
