// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "api/client/elvarin_client.h"
#include "api/routes/account_client_pipeline.h"
#include "api/routes/key_routes_pipeline.h"

namespace elvarin::api {

// The key, sealing and recovery-copy routes sent through one ElvarinClient:
// its pipeline, strict decoder, coordinator, store, binding, content-mode
// observer and re-authentication coordinator.
//
// Thread: the client's thread, like the client; credential_state() from
// any thread.
class KeyClientPipeline final : public ClientPipelineOver<KeyRoutePipeline> {
 public:
  using ClientPipelineOver::ClientPipelineOver;

  ContentModeObserver content_mode_observer() const override { return client().content_mode_observer(); }
  std::shared_ptr<ReauthenticationCoordinator> reauthentication() const override { return client().reauthentication(); }
  // Chains `observer` after the client's own trace hook for the one call,
  // then puts the client's hook back.
  Response observed_request(std::string_view method, std::string_view path, const RequestOptions& options,
                            net::RequestObserver& observer) override;
};

}  // namespace elvarin::api
