// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/startup/startup_boundary.h"

#include "core/error.h"

namespace elvarin::app {

// Parses the token before storing anything, so a refused token throws and leaves the previous
// stage in place.
void StartupBoundary::enter(std::string_view token) {
  const std::optional<StartupStage> stage = startup_stage_from_token(token);
  if (!stage) throw core::ValueError(std::string(kUnknownStartupStage));
  enter(*stage);
}

}  // namespace elvarin::app
