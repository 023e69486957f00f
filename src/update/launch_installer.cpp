// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "update/launch_installer.h"

#include <sys/stat.h>

#include <string>

#include "update/update_error.h"

namespace elvarin::update {

InstallerStarter platform_installer_starter() { return {}; }

bool launch_installer(const std::filesystem::path& installer, const InstallerStarter& starter) {
  struct stat info {};
  if (!starter || ::stat(installer.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw UpdateError(std::string(kInstallerUnavailable));
  }
  bool started = false;
  try {
    started = starter(installer, kInstallerSwitches);
  } catch (...) {
    started = false;
  }
  if (!started) throw UpdateError(std::string(kInstallerNotStarted));
  return true;
}

}  // namespace elvarin::update
