// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/startup/launch_args.h"

namespace elvarin::app {

// Recognises the launcher's own flags by exact string comparison, with index 0 taken as the
// program name.
LaunchArgs strip_launch_args(const std::vector<std::string>& arguments) {
  LaunchArgs result;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    // {app, --background, x, --background} becomes {app, x} with background set; a first element
    // equal to the flag is kept.
    if (index > 0 && arguments[index] == kBackgroundArgument) {
      result.background = true;
      continue;
    }
    result.arguments.push_back(arguments[index]);
  }
  return result;
}

bool is_frozen_smoke_run(const std::vector<std::string>& arguments) {
  // The flag with anything beside it, even "--background", makes an ordinary launch.
  return arguments.size() == 2 && arguments[1] == kFrozenSmokeArgument;
}

}  // namespace elvarin::app
