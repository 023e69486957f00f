// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace elvarin::net {

// The CA certificate set shipped with the program: Mozilla's, written at
// build time from Debian's ca-certificates. The live socket trusts these
// roots and no others; the system's store is never consulted.
inline constexpr std::string_view kShippedCaBundleName = "ca-certificates.pem";

// Where the set may be for a program at `executable`, in order:
// share/elvarin/ in the folder above the executable's (a build tree and
// an installed tree have that same shape), then the data folder the build
// was configured to install into.
std::vector<std::filesystem::path> shipped_ca_bundle_candidates(const std::filesystem::path& executable);

// The first candidate for `executable` that is a regular file; none when
// there is none.
std::optional<std::filesystem::path> shipped_ca_bundle_for(const std::filesystem::path& executable);

// The same for this process (its /proc/self/exe).
std::optional<std::filesystem::path> shipped_ca_bundle();

}  // namespace elvarin::net
