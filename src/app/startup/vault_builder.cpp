// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/startup/vault_builder.h"

#include "security/file_vault.h"
#include "security/keyring_vault.h"
#include "security/secret_service_backend.h"
#include "security/vault_selection.h"

namespace elvarin::app {

// Tries the Secret Service first and turns to the file vault only when that fails and the
// selection step lets it through.
std::shared_ptr<security::KeyVault> build_vault() {
  std::exception_ptr failure;
  try {
    security::require_usable_secret_service();
    return std::make_shared<security::KeyringVault>();
  } catch (...) {
    failure = std::current_exception();
  }
  // Must come before the file vault is made: a refusal throws here, with the failure as its cause.
  security::choose_vault_for_this_process(failure);
  return std::make_shared<security::FileVault>();
}

}  // namespace elvarin::app
