// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <optional>

#include "api/client/field_send.h"
#include "api/session/egress_gate.h"
#include "net_port/http_transport.h"

namespace elvarin::api {

// The fence around a client's HTTP transport: a request carrying plaintext
// fields is tested against its admission at the last moments before data
// leaves, so a revoking writer elsewhere stops it even mid-send.
//
// - Without an admission a request passes straight through; its socket
//   operations pay nothing.
// - With one, the admission is tested at dispatch; not granted fails with
//   the egress refusal before anything is sent.
// - Over an in-process transport the whole dispatch then runs inside that
//   test, holding the gate's condition: its handler must never enter the
//   gate (a writer or a session change) on the sending thread.
// - Over a network transport the dispatch runs outside the gate's
//   condition. Each socket operation before the answer's head is tested
//   again, and until the head arrives an abort is registered with the gate
//   that shuts the request's socket down, so a revocation interrupts a
//   blocked write or read at once.
// - The reader slot handed to send_admitted is left once the head has
//   arrived (network) or the dispatch is over (in-process), or when the
//   send fails. The body is read outside the fence.
//
// Thread: the client's thread calls send and close; a revoking writer may
// run the registered abort from any thread.
class EgressTransport final : public net::HttpTransport {
 public:
  explicit EgressTransport(std::unique_ptr<net::HttpTransport> wrapped);

  net::ExchangeEnd send(const net::HttpRequest& request, net::ResponseHandler& handler) override;
  net::ExchangeEnd send_admitted(const net::HttpRequest& request, net::ResponseHandler& handler,
                                 const FieldSend& admission, std::optional<EgressGate::Reader> reader);
  void abort_in_flight() noexcept override { wrapped_->abort_in_flight(); }
  void close() override { wrapped_->close(); }
  bool is_network() const noexcept override { return wrapped_->is_network(); }

 private:
  std::unique_ptr<net::HttpTransport> wrapped_;
};

}  // namespace elvarin::api
