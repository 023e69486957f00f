// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/key_vault.h"

namespace elvarin::security {

// Holds the port's out-of-line defaults; drain reports free at once, whatever the time-out.
KeyVault::~KeyVault() = default;

bool KeyVault::drain(std::chrono::steady_clock::duration) { return true; }

}  // namespace elvarin::security
