// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing/sealing_transition_client.h"

#include <utility>

namespace elvarin::sealing {

KeyRoutesSealingClient::KeyRoutesSealingClient(std::shared_ptr<api::ElvarinClient> client)
    : client_(client), pipeline_(std::move(client)), routes_(pipeline_) {}

}  // namespace elvarin::sealing
