// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <exception>

#include "core/clock.h"
#include "core/json/json.h"

namespace elvarin::core::crash {

// The raw event for a caught failure, as a crash-reporting client would make
// it: the failure and its causes (oldest first) with type, module and
// message, a handled mechanism, and the operating-system and device facts.
// Never sent as it is: before_send rebuilds it and drops the messages.
json::Value source_event(const std::exception_ptr& failure, const WallClock& wall);

}  // namespace elvarin::core::crash
