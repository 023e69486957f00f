// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace elvarin::core {

// The version of a development build, used when no release metadata is found.
inline constexpr std::string_view kPackageVersion = "2.0.0-dev.0";
// Release metadata carries the version in this file, in its "version" member.
inline constexpr std::string_view kReleaseFileName = "release.json";
inline constexpr long long kReleaseFileMaxBytes = 65536;

// The build version. Reads the release metadata afresh at every call (an
// updated file counts at once); never throws; any thread.
std::string current_version();

// The first candidate that reads (at most kReleaseFileMaxBytes, UTF-8 with
// an optional byte-order mark) and parses as a JSON object whose "version"
// is non-blank text gives that text trimmed; otherwise kPackageVersion.
std::string current_version_from(const std::vector<std::filesystem::path>& candidates) noexcept;

// Where the metadata is looked for, in order: the packaged build's
// "<exe folder>/../share/elvarin/release.json" (packaged builds only), then
// "release.json" beside the executable. Empty when the executable's own
// path cannot be read.
std::vector<std::filesystem::path> release_file_candidates();

// Build settings. A blank DSN means crash reports are never sent.
std::string_view sentry_dsn() noexcept;
// The default service URL: an https origin with no path.
std::string_view production_service_origin() noexcept;

}  // namespace elvarin::core
