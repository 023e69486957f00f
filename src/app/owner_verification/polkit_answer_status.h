// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/owner_verification/polkit_authority.h"
#include "security/device_auth.h"

namespace elvarin::app {

// True for the errors that mean no authority is there to answer: the bus
// is missing or gone, the name has no owner and cannot be started, or the
// call got no reply.
bool is_no_authority_error(const PolkitError& error);

// What polkit's answer to an interactive check means for the owner:
// authorised is VERIFIED; dismissed by the user or withdrawn by us is
// CANCELLED; a challenge left unasked (no agent in this session) or no
// authority at all is NOT_CONFIGURED; refused is NOT_VERIFIED; any other
// failure is HELPER_ERROR.
security::DeviceAuthStatus status_for_check(const std::variant<PolkitAnswer, PolkitError>& outcome);

// Whether the check can be asked at all: NOT_CONFIGURED when no authority
// answers or `action_id` is not registered; none (go ahead) otherwise.
std::optional<security::DeviceAuthStatus> status_for_actions(
    const std::variant<std::vector<std::string>, PolkitError>& actions, const std::string& action_id);

}  // namespace elvarin::app
