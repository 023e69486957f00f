// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "net_port/http_transport.h"
#include "update/update_manifest.h"

namespace elvarin::update {

inline constexpr std::string_view kReleasesPath = "/v1/releases/windows";
inline constexpr std::size_t kMaxManifestBytes = 65536;
inline constexpr std::chrono::milliseconds kManifestTimeout{std::chrono::seconds{15}};

// Asks the service whether a newer build is offered: one credential-free
// GET of kReleasesPath under the service origin (trailing "/" dropped),
// which must be https unless its host is 127.0.0.1 or localhost. 204 is no
// update; a manifest whose version is not a strict upgrade of
// current_version is none too. The body is bounded to kMaxManifestBytes
// while it arrives and decoded strictly.
//
// Failures are UpdateError: the manifest's own sentences and those of the
// origin, status, encoding and size checks pass unchanged; anything else
// (transport, JSON, a bad current version) is kCheckFailed. A transport
// made here (none injected) is closed in every case. Blocking; any thread.
std::optional<UpdateManifest> fetch_update(std::string_view service_url, std::string_view current_version,
                                           net::HttpTransport* transport = nullptr);

}  // namespace elvarin::update
