// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "security/key_vault.h"

namespace elvarin::security {

// Development only: a vault of plain files for unpackaged runs where no
// operating-system vault is usable and the developer opted in with
// ELVARIN_ALLOW_INSECURE_DEV_VAULT=1. It cannot be constructed in a
// packaged build, and the custody store refuses it.
//
// One file per entry, mode 0600, in a folder kept at 0700. The file name is
// the SHA-256 of the service and the secret name, so no name can reach
// outside the folder or collide with another service's entry. File failures
// are KeyVaultUnavailable with the errno.
//
// Thread: any thread; each operation is one atomic file step.
class FileVault final : public KeyVault {
 public:
  static constexpr std::string_view kAllowVariable = "ELVARIN_ALLOW_INSECURE_DEV_VAULT";
  static constexpr long long kMaxEntryBytes = 1 << 20;

  // The default folder: "dev-vault" in the per-user data folder.
  static std::filesystem::path default_folder();

  // Fails with RuntimeError "The development file vault is not part of this
  // build." in a packaged build.
  explicit FileVault(std::filesystem::path folder = default_folder(), std::string service = std::string(kServiceName));

  std::optional<SecureBytes> get_secret(std::string_view name) override;
  void set_secret(std::string_view name, std::string_view value) override;
  void delete_secret(std::string_view name) override;

  // Where the entry for `name` lives (whether or not it exists).
  std::filesystem::path entry_path(std::string_view name) const;

 private:
  void ensure_folder() const;

  std::filesystem::path folder_;
  std::string service_;
};

}  // namespace elvarin::security
