// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include "net_port/http_transport.h"
#include "net_port/transport_error.h"

namespace elvarin::api {

// Tells a connection that was never made from one that failed later: a
// time-out on a socket that never became ready is a connect time-out. One
// trace watches one observed request (each replay starts it afresh).
class ConnectionTrace final : public net::RequestObserver {
 public:
  void on_dispatch() override { opened_ = ready_ = false; }
  void on_connection_step(net::ConnectionStep step, int) override {
    if (step == net::ConnectionStep::kSocketOpened) opened_ = true;
    if (step == net::ConnectionStep::kReady) ready_ = true;
  }
  bool never_connected(net::TransportFailure failure) const {
    switch (failure) {
      case net::TransportFailure::kResolve:
      case net::TransportFailure::kConnect:
        return true;
      case net::TransportFailure::kTimeout:
        return opened_ && !ready_;
      default:
        return false;
    }
  }

 private:
  bool opened_ = false;
  bool ready_ = false;
};

}  // namespace elvarin::api
