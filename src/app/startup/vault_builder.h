// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>

#include "security/key_vault.h"

namespace elvarin::app {

// The vault the whole process uses for the main service: the Secret
// Service when it answers with a default collection; otherwise the
// development file vault only in an unpackaged build with
// ELVARIN_ALLOW_INSECURE_DEV_VAULT=1, else core::RuntimeError "... will not
// downgrade encrypted-cache key protection." (its cause the vault failure).
// Blocks for at most the Secret Service probe's time-out.
std::shared_ptr<security::KeyVault> build_vault();

}  // namespace elvarin::app
