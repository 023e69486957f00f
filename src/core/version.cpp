// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/version.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "core/files.h"
#include "core/unicode.h"
#include "elvarin/build_settings.h"

namespace elvarin::core {
namespace {

// Finds the build's version by trying metadata files in order, with a constant as the last resort.
// current_version gathers the candidates, current_version_from walks them and version_in reads
// one. An empty result and an exception both move the walk on to the next file. No state is kept
// between calls.
std::string version_in(const std::filesystem::path& candidate) {
  const std::string text =
      read_text_bounded(candidate, kReleaseFileMaxBytes, {.encoding = TextEncoding::kUtf8WithOptionalBom});
  // Local metadata written by our own build: the plain parser suffices.
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a failed parse yields a discarded value, which is not an object and so
  // ends here too.
  if (!document.is_object()) return {};
  const auto member = document.find("version");
  if (member == document.end() || !member->is_string()) return {};
  return unicode::trim(member->get_ref<const std::string&>());
}

}  // namespace

std::string current_version_from(const std::vector<std::filesystem::path>& candidates) noexcept {
  for (const auto& candidate : candidates) {
    try {
      std::string version = version_in(candidate);
      if (!version.empty()) return version;
    } catch (...) {
      // Unreadable or undecodable metadata: try the next place.
    }
  }
  return std::string(kPackageVersion);
}

std::vector<std::filesystem::path> release_file_candidates() {
  std::error_code error;
  // Linux resolves this link to the running binary, so the lookup does not depend on the working
  // directory.
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || executable.empty()) return {};
  const std::filesystem::path folder = executable.parent_path();
  std::vector<std::filesystem::path> candidates;
  if (build::kPackagedBuild) {
    candidates.push_back(folder / ".." / "share" / "elvarin" / kReleaseFileName);
  }
  candidates.push_back(folder / kReleaseFileName);
  return candidates;
}

std::string current_version() {
  // Building the candidate list can throw, for instance when memory runs out, and it happens
  // before the noexcept walk begins.
  try {
    return current_version_from(release_file_candidates());
  } catch (...) {
    return std::string(kPackageVersion);
  }
}

std::string_view sentry_dsn() noexcept { return build::kSentryDsn; }

std::string_view production_service_origin() noexcept { return build::kProductionOrigin; }

}  // namespace elvarin::core
