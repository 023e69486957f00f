// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing/egress_authority.h"

#include <utility>

namespace elvarin::sealing {

api::AuthorityReader provider_authority(std::shared_ptr<ContentModeProvider> provider,
                                        std::shared_ptr<TransportAuthorityRegistry> registry) {
  return [provider = std::move(provider), registry = std::move(registry)](std::uint64_t credential_boundary) {
    return transport_authority([&] { return provider->transport_facts(); }, credential_boundary, *registry);
  };
}

TransportConfirmationObserver revoking_observer(std::shared_ptr<TransportAuthorityRegistry> registry,
                                                std::function<api::EgressGate::Writer()> cancel_field_sends) {
  return [registry = std::move(registry), cancel = std::move(cancel_field_sends)](
             const std::optional<std::string>& account_id, bool confirmed) {
    if (confirmed) return;
    if (cancel) {
      const api::EgressGate::Writer writer = cancel();
      registry->clear(account_id);
    } else {
      registry->clear(account_id);
    }
  };
}

}  // namespace elvarin::sealing
