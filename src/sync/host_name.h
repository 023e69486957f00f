// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>

namespace elvarin::sync {

// The computer's network name (gethostname), empty when it cannot be read.
std::string host_name();

}  // namespace elvarin::sync
