// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/key_vault_error.h"

#include <fmt/format.h>

namespace elvarin::security {

// Builds the fixed messages of the two vault failures that callers tell apart by type.
KeyVaultInteractionRequired::KeyVaultInteractionRequired()
    : KeyVaultError("The operating-system credential vault requires user interaction.") {}

// The status goes into the text and the field alike: -1 reads "(status -1)" and status() returns
// -1.
KeyVaultUnavailable::KeyVaultUnavailable(int status)
    : KeyVaultError(fmt::format("The operating-system credential vault is unavailable (status {}).", status)),
      status_(status) {}

}  // namespace elvarin::security
