// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string_view>

#include "security/secure_bytes.h"

namespace elvarin::security {

// The store behind a KeyringVault: three blocking calls, each addressed by
// the service name and the secret name. Failures are KeyVaultError
// subtypes. Calls may block for as long as the store likes; KeyringVault
// bounds them.
//
// Thread: called from the vault's lane threads, one call at a time per
// vault; an implementation shared between vaults must be thread-safe.
class KeyringBackend {
 public:
  virtual ~KeyringBackend();

  // The stored value, or none when the store answered that nothing matches.
  virtual std::optional<SecureBytes> read(std::string_view service, std::string_view name) = 0;
  virtual void write(std::string_view service, std::string_view name, std::string_view value) = 0;
  // False when nothing was stored under the name (the missing-entry answer).
  virtual bool remove(std::string_view service, std::string_view name) = 0;
};

}  // namespace elvarin::security
