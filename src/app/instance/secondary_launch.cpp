// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/instance/secondary_launch.h"

namespace elvarin::app {

std::string existing_instance_location() {
#if defined(__APPLE__)
  return "Dock or existing Elvarin window";
#else
  return "notification area near the Windows clock";
#endif
}

SecondaryLaunchResult secondary_launch_result(std::optional<RecoveryOutcome> recovery, bool notified_existing) {
  if (recovery == RecoveryOutcome::kTimeout) {
    return {"Elvarin Couldn't Reopen", "Elvarin did not finish closing within 10 seconds. Try opening it again.", 1};
  }
  if (recovery == RecoveryOutcome::kFailed) {
    return {"Elvarin Couldn't Reopen",
            "Elvarin could not close or reopen safely. Close it in Task Manager and try again.", 1};
  }
  if (!notified_existing && recovery != RecoveryOutcome::kCancelled) {
    return {"Elvarin Is Already Running",
            "Elvarin is already running or starting. Open it from the " + existing_instance_location() + ".", 0};
  }
  return {std::nullopt, {}, 0};
}

}  // namespace elvarin::app
