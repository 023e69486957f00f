// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "api/client/elvarin_client.h"
#include "api/routes/key_routes.h"
#include "api/routes/key_routes_client.h"
#include "sealing/sealing_transition.h"

namespace elvarin::sealing {

// The sealing routes of one ElvarinClient as a transition's client. Shares
// the client; a worker clone is closed by close().
//
// Thread: the client's thread, like the client.
class KeyRoutesSealingClient final : public SealingTransitionClient {
 public:
  // core::ValueError "A client is required." without one.
  explicit KeyRoutesSealingClient(std::shared_ptr<api::ElvarinClient> client);

  std::uint64_t credential_boundary() override { return client_->credential_boundary(); }
  core::json::Value fetch_content_mode(std::uint64_t boundary) override { return routes_.fetch_content_mode(boundary); }
  core::json::Value start_sealing(std::uint64_t boundary) override { return routes_.start_sealing(boundary); }
  core::json::Value seal_account(std::uint64_t boundary) override { return routes_.seal_account(boundary); }
  void mark_sealed_v2_ready(std::uint64_t boundary) override { routes_.mark_sealed_v2_ready(boundary); }
  api::SealObjectsResponse seal_objects(std::span<const api::SealingObject> objects, std::uint64_t boundary) override {
    return routes_.seal_objects(objects, boundary);
  }
  void close() override { client_->close(); }

 private:
  std::shared_ptr<api::ElvarinClient> client_;
  api::KeyClientPipeline pipeline_;
  api::KeyRoutes routes_;
};

}  // namespace elvarin::sealing
