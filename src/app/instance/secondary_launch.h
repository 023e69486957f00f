// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>

#include "app/instance/instance_recovery.h"

namespace elvarin::app {

// What a launch that did not become primary shows and returns.
struct SecondaryLaunchResult {
  std::optional<std::string> title;  // none: nothing is shown
  std::string text;
  int exit_code = 0;
};

// `recovery` is the outcome of the recovery when one ran.
SecondaryLaunchResult secondary_launch_result(std::optional<RecoveryOutcome> recovery, bool notified_existing);

// Where the user finds the running instance on this system.
std::string existing_instance_location();

}  // namespace elvarin::app
