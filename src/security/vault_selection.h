// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <exception>
#include <optional>
#include <string_view>

namespace elvarin::security {

enum class VaultChoice {
  kOperatingSystem,  // the OS vault that was opened
  kDevelopmentFile,  // FileVault, unpackaged opt-in development runs only
};

// The name start-up failures give the OS store. User-visible texts keep the
// product's wording: only macOS builds say "macOS Keychain".
#if defined(__APPLE__)
inline constexpr std::string_view kOsStoreName = "macOS Keychain";
#else
inline constexpr std::string_view kOsStoreName = "Windows Credential Manager";
#endif

// Which vault a launch uses. `os_vault_failure` is null when the OS vault
// was usable, else why it was not. A failed OS vault is replaced by the
// development file vault only when the build is not packaged and
// `allow_dev_vault` (the value of ELVARIN_ALLOW_INSECURE_DEV_VAULT, none when
// unset) is exactly "1". Otherwise start-up fails rather than fall back to a
// weaker store: RuntimeError "{kOsStoreName} is unavailable; Elvarin will not
// downgrade encrypted-cache key protection." whose cause is the OS vault's
// failure.
VaultChoice choose_vault(std::exception_ptr os_vault_failure, std::optional<std::string_view> allow_dev_vault,
                         bool packaged_build);

// choose_vault with this process's environment and build setting.
VaultChoice choose_vault_for_this_process(std::exception_ptr os_vault_failure);

}  // namespace elvarin::security
