// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <string_view>

#include "api/client/client_types.h"
#include "api/routes/account_route_pipeline.h"
#include "net_port/http_transport.h"

namespace elvarin::api {

// What the key, sealing and recovery-copy routes need of the client beside
// the account routes' pipeline: the content-mode observer, the
// re-authentication coordinator of the step-up retry, and a request whose
// connection steps can be watched (to tell a connection that was never made
// from one that failed later). The client adapter is KeyClientPipeline;
// tests may provide a fake.
//
// Thread: one object serves one thread, like the client it stands for.
class KeyRoutePipeline : public AccountRoutePipeline {
 public:
  // The observer as installed right now; empty when none is.
  virtual ContentModeObserver content_mode_observer() const = 0;
  // Null when none is configured: the step-up refusal then reaches the
  // caller without a retry.
  virtual std::shared_ptr<ReauthenticationCoordinator> reauthentication() const = 0;
  // One call of request() with `observer` also told of every step of the
  // exchange (on this thread, for the length of the call). The observer
  // must not throw.
  virtual Response observed_request(std::string_view method, std::string_view path, const RequestOptions& options,
                                    net::RequestObserver& observer) = 0;
};

}  // namespace elvarin::api
