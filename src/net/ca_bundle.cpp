// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "net/ca_bundle.h"

#include <system_error>

namespace elvarin::net {

std::vector<std::filesystem::path> shipped_ca_bundle_candidates(const std::filesystem::path& executable) {
  std::vector<std::filesystem::path> candidates;
  if (!executable.empty()) {
    candidates.push_back(executable.parent_path().parent_path() / "share" / "elvarin" / kShippedCaBundleName);
  }
  candidates.push_back(std::filesystem::path(ELVARIN_INSTALLED_DATA_DIR) / kShippedCaBundleName);
  return candidates;
}

std::optional<std::filesystem::path> shipped_ca_bundle_for(const std::filesystem::path& executable) {
  for (const auto& candidate : shipped_ca_bundle_candidates(executable)) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> shipped_ca_bundle() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return shipped_ca_bundle_for(error ? std::filesystem::path() : executable);
}

}  // namespace elvarin::net
