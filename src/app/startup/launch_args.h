// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace elvarin::app {

inline constexpr std::string_view kBackgroundArgument = "--background";
inline constexpr std::string_view kFrozenSmokeArgument = "--frozen-runtime-smoke";

struct LaunchArgs {
  std::vector<std::string> arguments;  // program name first, every "--background" removed
  bool background = false;
};

// Removes every "--background", wherever it stands, before the toolkit
// sees the arguments.
LaunchArgs strip_launch_args(const std::vector<std::string>& arguments);

// Whether the arguments after the program name are exactly the self-check flag.
bool is_frozen_smoke_run(const std::vector<std::string>& arguments);

}  // namespace elvarin::app
