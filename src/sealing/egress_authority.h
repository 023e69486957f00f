// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <memory>

#include "api/client/client_types.h"
#include "api/session/egress_gate.h"
#include "sealing/content_mode_provider.h"
#include "sealing_vocabulary/transport_authority.h"

namespace elvarin::sealing {

// The client's `authority`: transport_authority over the provider's cached
// transport facts and the registry. Memory only, any thread (also under the
// client's egress gate). Both must outlive every client holding it.
api::AuthorityReader provider_authority(std::shared_ptr<ContentModeProvider> provider,
                                        std::shared_ptr<TransportAuthorityRegistry> registry);

// The provider's transport-confirmation observer: ignores true; on false
// clears the registry (for that account, or entirely for none) inside the
// client's zero-wait cancellation of field sends, so sends admitted under
// the old confirmation are cancelled. Does no I/O and never blocks.
TransportConfirmationObserver revoking_observer(std::shared_ptr<TransportAuthorityRegistry> registry,
                                                std::function<api::EgressGate::Writer()> cancel_field_sends);

}  // namespace elvarin::sealing
