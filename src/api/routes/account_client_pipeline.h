// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "api/client/elvarin_client.h"
#include "api/routes/account_route_pipeline.h"
#include "core/error.h"

namespace elvarin::api {

// The account-route steps of a route pipeline, sent through one
// ElvarinClient: its pipeline, its strict decoder, its coordinator, store
// and binding. `Interface` is AccountRoutePipeline or one that extends it.
//
// Thread: the client's thread, like the client; credential_state() from
// any thread.
template <typename Interface>
class ClientPipelineOver : public Interface {
 public:
  // Borrows the client, which must outlive this object.
  explicit ClientPipelineOver(ElvarinClient& client) : client_(&client) {}
  // Shares ownership of the client; `client` must not be null.
  explicit ClientPipelineOver(std::shared_ptr<ElvarinClient> client)
      : owner_(std::move(client)), client_(owner_.get()) {
    if (client_ == nullptr) throw core::ValueError("A client is required.");
  }

  const std::string& base_url() const override { return client_->base_url(); }
  CredentialState& credential_state() const override { return *client_->coordinator(); }
  TokenStore& token_store() override { return *client_->token_store(); }
  Response request(std::string_view method, std::string_view path, const RequestOptions& options) override {
    return client_->request(method, path, options);
  }
  core::json::Value json(const Response& response) override { return ElvarinClient::json(response); }
  void set_account_binding(AccountBinding binding) override { client_->set_account_binding(std::move(binding)); }

 protected:
  ElvarinClient& client() const noexcept { return *client_; }

 private:
  std::shared_ptr<ElvarinClient> owner_;
  ElvarinClient* client_;
};

// The account and sign-in routes over one client.
class AccountClientPipeline final : public ClientPipelineOver<AccountRoutePipeline> {
 public:
  using ClientPipelineOver::ClientPipelineOver;
};

}  // namespace elvarin::api
