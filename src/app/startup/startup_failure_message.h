// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace elvarin::app {

class MessageBoxes;
struct StartupBoundary;

struct StartupFailureMessage {
  std::string title;
  std::string text;
};

// The title and guidance for the stage, the diagnostic code ("unavailable"
// when there is none) and where the report was saved, or that it was not.
StartupFailureMessage startup_failure_message(std::string_view stage, std::string_view diagnostic_code,
                                              const std::optional<std::filesystem::path>& saved_at);

// Shows the message through the toolkit's critical box when the boundary
// holds the application and its message boxes; otherwise (or when that
// fails) as "{title}: {text}" on standard error. Never throws.
void show_startup_failure(const StartupBoundary& boundary, const StartupFailureMessage& message,
                          MessageBoxes* boxes) noexcept;

}  // namespace elvarin::app
