// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <memory>

#include "pairing/discovery/discovery_ports.h"
#include "pairing/relay/relay_transport.h"

namespace elvarin::pairing {

// The transport under every relay request discovery makes: pinned to the
// fence of the job's token, and refusing (PairingBoundaryChangedError "The
// account boundary changed.") whenever `current` turns false or the
// client's fence moves: before cloning, after cloning and after the
// answer, so a request whose account moved while it ran never delivers.
// Only GET may refresh on its own.
//
// Thread: the worker's; `current` reads the coordinator's locked mirror.
class PinnedDiscoveryTransport final : public AuthenticatedTransport {
 public:
  PinnedDiscoveryTransport(std::shared_ptr<DiscoveryClientPort> client, CredentialFence fence,
                           std::function<bool()> current);

  api::Response request(std::string_view method, std::string_view path, const api::RequestOptions& options) override;
  void refresh(bool pairing_refresh) override;
  std::int64_t credential_boundary() override;

 private:
  void require_current() const;
  bool moved() const;

  std::shared_ptr<DiscoveryClientPort> client_;
  CredentialFence fence_;
  std::function<bool()> current_;
};

}  // namespace elvarin::pairing
