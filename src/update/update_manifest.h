// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <string>

#include "core/json/json.h"

namespace elvarin::update {

// Largest installer the program ever accepts (512 MiB).
inline constexpr std::int64_t kMaxInstallerBytes = 536870912;

// What the release route advertises. Only metadata: trust comes from the
// installer's own signature, never from the server.
struct UpdateManifest {
  std::string version;      // semantic version (semantic_version.h)
  std::string url;          // https, a host, no user information, no fragment
  std::string sha256;       // 64 lower-case hexadecimal digits
  std::int64_t size_bytes;  // 1 .. kMaxInstallerBytes

  // Validates a decoded manifest document: an object of exactly the members
  // "version", "url", "sha256" and "size_bytes". Checks in that order and
  // fails with the matching UpdateError sentence (update_error.h). The
  // digest is stored lower-case. Total over any value; pure; any thread.
  static UpdateManifest from_dict(const core::json::Value& document);

  bool operator==(const UpdateManifest&) const = default;
};

}  // namespace elvarin::update
