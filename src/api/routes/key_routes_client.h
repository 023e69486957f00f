// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "api/client/elvarin_client.h"
#include "api/routes/key_routes_pipeline.h"

namespace elvarin::api {

// The key, sealing and recovery-copy routes sent through one ElvarinClient:
// its pipeline, strict decoder, coordinator, store, binding, content-mode
// observer and re-authentication coordinator.
//
// Thread: the client's thread, like the client; credential_state() from
// any thread.
class KeyClientPipeline final : public KeyRoutePipeline {
 public:
  // Borrows the client, which must outlive this object.
  explicit KeyClientPipeline(ElvarinClient& client) : client_(&client) {}
  // Shares ownership of the client; `client` must not be null.
  explicit KeyClientPipeline(std::shared_ptr<ElvarinClient> client);

  const std::string& base_url() const override { return client_->base_url(); }
  CredentialState& credential_state() const override { return *client_->coordinator(); }
  TokenStore& token_store() override { return *client_->token_store(); }
  Response request(std::string_view method, std::string_view path, const RequestOptions& options) override {
    return client_->request(method, path, options);
  }
  core::json::Value json(const Response& response) override { return ElvarinClient::json(response); }
  void set_account_binding(AccountBinding binding) override { client_->set_account_binding(std::move(binding)); }

  ContentModeObserver content_mode_observer() const override { return client_->content_mode_observer(); }
  std::shared_ptr<ReauthenticationCoordinator> reauthentication() const override { return client_->reauthentication(); }
  // Chains `observer` after the client's own trace hook for the one call,
  // then puts the client's hook back.
  Response observed_request(std::string_view method, std::string_view path, const RequestOptions& options,
                            net::RequestObserver& observer) override;

 private:
  std::shared_ptr<ElvarinClient> owner_;
  ElvarinClient* client_;
};

}  // namespace elvarin::api
