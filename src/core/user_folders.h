// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>

namespace elvarin::core {

// The per-user folders of the application "Elvarin" (no vendor level), from
// the XDG base-directory variables with their standard defaults. A variable
// that is empty or not an absolute path is ignored, as the XDG rules say.
std::filesystem::path home_dir();
std::filesystem::path user_config_dir();  // $XDG_CONFIG_HOME/Elvarin
std::filesystem::path user_data_dir();    // $XDG_DATA_HOME/Elvarin
std::filesystem::path user_state_dir();   // $XDG_STATE_HOME (without the application folder)

}  // namespace elvarin::core
