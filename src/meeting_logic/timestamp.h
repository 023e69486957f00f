// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>

namespace elvarin::meeting_logic {

// A turn's start time: "MM:SS" below an hour, "H:MM:SS" from an hour on.
// The fraction is dropped; negative or NaN readings show as "00:00".
std::string format_timestamp(double seconds);

}  // namespace elvarin::meeting_logic
