// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/startup/test_hooks.h"

#include <cstdlib>

#include "elvarin/build_settings.h"

namespace elvarin::app::test_hooks {
namespace {

// Answers the test switches from environment variables through one shared reader, so the build
// check stands in a single place.
std::optional<std::string> variable(std::string_view name) {
  if (!build::kTestHooks) return std::nullopt;
  const char* value = std::getenv(std::string(name).c_str());
  // An unset variable gives none, while one set to nothing gives an empty string.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> failing_stage() { return variable(kFailStageVariable); }

// An empty optional never equals a string, so an unset variable means false.
bool dialogs_to_stderr() { return variable(kDialogsVariable) == "stderr"; }

bool report_window_events() { return variable(kWindowEventsVariable) == "1"; }

bool quit_after_shown() { return variable(kQuitAfterShownVariable) == "1"; }

}  // namespace elvarin::app::test_hooks
