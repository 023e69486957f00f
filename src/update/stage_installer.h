// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "net_port/http_transport.h"
#include "update/authenticode_identity.h"
#include "update/update_manifest.h"

namespace elvarin::update {

inline constexpr std::size_t kInstallerChunkBytes = 1048576;
inline constexpr std::chrono::milliseconds kInstallerTimeout{std::chrono::seconds{120}};

// "Elvarin-<version>-Setup.exe", and the same with ".download" in place of
// ".exe" while it arrives. The version grammar keeps both plain file names.
std::string installer_file_name(const UpdateManifest& manifest);
std::string partial_file_name(const UpdateManifest& manifest);

// Streams the manifest's file into `partial` (created 0600; it must not
// exist yet), each piece checked against what may still arrive, and then
// checks its size and SHA-256 against the manifest. Leaves a failed partial
// file for the caller to remove. Blocking.
void download_verified(const UpdateManifest& manifest, const std::filesystem::path& partial,
                       net::HttpTransport* transport);

// Downloads and verifies the manifest's installer into updates_folder and
// returns its path. In order: the running executable must be validly
// signed; the folder is created and this version's partial and installer
// files are removed; one GET of the manifest's URL (identity encoding, no
// redirect, no credentials) streams into the partial file, each piece
// checked against what may still arrive before it is hashed and written;
// size and SHA-256 must then equal the manifest's; the file takes the
// installer name; its publisher must be the running build's (same_publisher).
//
// Failures: UpdateError with the matching sentence, or a transport or
// file-system failure as raised. Whatever fails, neither file of this
// version is left behind and a transport made here is closed. Blocking.
std::filesystem::path stage_installer(const UpdateManifest& manifest, const std::filesystem::path& updates_folder,
                                      const std::filesystem::path& running_executable,
                                      net::HttpTransport* transport = nullptr,
                                      const IdentityReader& identity_reader = authenticode_identity);

// Checks a staged installer again just before it is started, because it
// waited in a folder the user can write to: it must still hold exactly the
// manifest's size and SHA-256 and come from the running build's publisher.
// A missing file is kInstallerUnavailable; any other failure deletes the
// file and raises the staging sentence (kRunningBuildUnsigned included).
// Reads at most size_bytes + 1 bytes, one chunk at a time. Blocking.
void verify_staged_installer(const UpdateManifest& manifest, const std::filesystem::path& installer,
                             const std::filesystem::path& running_executable,
                             const IdentityReader& identity_reader = authenticode_identity);

}  // namespace elvarin::update
