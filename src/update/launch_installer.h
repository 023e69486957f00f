// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string_view>

namespace elvarin::update {

// The silent current-user switches the installer is started with; the
// last one makes it start the application again afterwards.
inline constexpr std::array<std::string_view, 7> kInstallerSwitches = {
    "/VERYSILENT",        "/SUPPRESSMSGBOXES",    "/NORESTART",        "/CURRENTUSER",
    "/CLOSEAPPLICATIONS", "/RESTARTAPPLICATIONS", "/ELVARINRELAUNCH=1"};

// Starts a program detached, in its own process group and inheriting no
// handles, with the given arguments; true once the process exists.
using InstallerStarter =
    std::function<bool(const std::filesystem::path& program, const std::array<std::string_view, 7>& arguments)>;

// The platform's starter: empty here, since only Windows runs the installer.
InstallerStarter platform_installer_starter();

// Starts the verified installer with kInstallerSwitches. No starter (every
// platform but Windows) or a missing file: UpdateError
// kInstallerUnavailable; a process that could not be created:
// kInstallerNotStarted. Once it exists nothing more can fail: true.
bool launch_installer(const std::filesystem::path& installer,
                      const InstallerStarter& starter = platform_installer_starter());

}  // namespace elvarin::update
