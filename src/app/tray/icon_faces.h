// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elvarin::app {

// The paired faces of the application and tray icons.
enum class IconFace { kDay, kNight };
enum class IconUse { kApplication, kTray };

std::string_view to_token(IconFace face) noexcept;

// "night" for the preference "night", else "day": under "automatic" the
// application face stays Day.
IconFace application_icon_mode(std::string_view preference);

// A pinned "day" or "night" preference wins; then an explicit theme "dark"
// or "light"; otherwise ("system") the OS-dark flag, read from the system
// when not given (always light on this system).
IconFace tray_icon_mode(std::string_view preference, std::string_view theme,
                        std::optional<bool> os_dark = std::nullopt);

// The file name of the build's icon for a use and face.
std::string_view icon_file_name(IconUse use, IconFace face);

// Where the build's icon files are looked for, in order: the packaged
// resource folder "<exe>/../share/elvarin/assets" (packaged builds), then
// the source tree's "assets/windows".
std::vector<std::filesystem::path> icon_asset_roots();

// The first existing file named `name` under `roots`.
std::optional<std::filesystem::path> asset_path(std::string_view name,
                                                const std::vector<std::filesystem::path>& roots = icon_asset_roots());

std::optional<std::filesystem::path> application_icon_path(std::string_view preference = "automatic");
std::optional<std::filesystem::path> tray_icon_path(std::string_view preference = "automatic",
                                                    std::string_view theme = "system",
                                                    std::optional<bool> os_dark = std::nullopt);

}  // namespace elvarin::app
