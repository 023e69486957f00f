// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

#include "core/error.h"

namespace elvarin::update {

// The one failure of the update pipeline; its message is the reason the
// user is shown, so it is always one of the fixed sentences below and never
// repeats a URL, a path or received bytes.
ELVARIN_DEFINE_ERROR(UpdateError, core::Error, "UpdateError");

inline constexpr std::string_view kManifestShape = "The update manifest has an unexpected shape.";
inline constexpr std::string_view kManifestVersion = "The update version is invalid.";
inline constexpr std::string_view kManifestUrl = "The update installer URL must use HTTPS.";
inline constexpr std::string_view kManifestSha256 = "The update SHA-256 is invalid.";
inline constexpr std::string_view kManifestSize = "The update installer size is invalid.";

inline constexpr std::string_view kCheckNeedsHttps = "Update checks require an HTTPS Elvarin service.";
inline constexpr std::string_view kManifestStatus = "The update manifest returned an unexpected HTTP status.";
inline constexpr std::string_view kCheckFailed = "Elvarin could not check for an update.";

inline constexpr std::string_view kRunningBuildUnsigned =
    "The running Elvarin build is not validly signed; update is disabled.";
inline constexpr std::string_view kInstallerStatus = "The update installer returned an unexpected HTTP status.";
inline constexpr std::string_view kExceededDeclaredSize = "The update exceeded its declared size.";
inline constexpr std::string_view kSizeMismatch = "The update size did not match its signed release metadata.";
inline constexpr std::string_view kDigestMismatch = "The update SHA-256 did not match its release metadata.";
inline constexpr std::string_view kPublisherMismatch = "The update is not signed by the current Elvarin publisher.";

inline constexpr std::string_view kInstallerUnavailable = "The verified Windows installer is unavailable.";
inline constexpr std::string_view kInstallerNotStarted = "The verified Windows installer was not started.";

// The Linux package's counterparts of the installer sentences.
inline constexpr std::string_view kPackageUnavailable = "The verified update package is unavailable.";
inline constexpr std::string_view kPackageInstallerUnavailable = "The system package installer is unavailable.";
inline constexpr std::string_view kPackageNotInstalled = "The system package installer did not install the update.";

// The check worker's own refusal for an unsigned build.
inline constexpr std::string_view kBuildUnsigned = "This Elvarin build is not signed; update is disabled.";

// "The update {resource} used an unexpected content encoding." and
// "The update {resource} exceeded its safe size limit." for the resources
// "manifest" and "installer".
UpdateError unexpected_encoding(std::string_view resource);
UpdateError exceeded_safe_size(std::string_view resource);

}  // namespace elvarin::update
