// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/vault_selection.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string>

#include "core/error.h"
#include "elvarin/build_settings.h"
#include "security/file_vault.h"

namespace elvarin::security {

VaultChoice choose_vault(std::exception_ptr os_vault_failure, std::optional<std::string_view> allow_dev_vault,
                         bool packaged_build) {
  if (!os_vault_failure) {
    return VaultChoice::kOperatingSystem;
  }
  if (!packaged_build && allow_dev_vault == "1") {
    return VaultChoice::kDevelopmentFile;
  }
  core::RuntimeError failure(
      fmt::format("{} is unavailable; Elvarin will not downgrade encrypted-cache key protection.", kOsStoreName));
  failure.set_cause(std::move(os_vault_failure));
  throw failure;
}

VaultChoice choose_vault_for_this_process(std::exception_ptr os_vault_failure) {
  const std::string variable(FileVault::kAllowVariable);
  const char* value = std::getenv(variable.c_str());
  return choose_vault(std::move(os_vault_failure), value ? std::optional<std::string_view>(value) : std::nullopt,
                      build::kPackagedBuild);
}

}  // namespace elvarin::security
