// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace elvarin::ui {

// Icon name ("chevron_down", "chevron_up", "checkmark", "dismiss") to the
// absolute path of its PNG; an absent or empty entry has no image.
using IconFiles = std::map<std::string, std::string, std::less<>>;

// The application stylesheet for one scheme (any name other than "dark" is
// light). Pure: the same inputs always give the same text. The platform
// defaults to the running one; only "win32" declares font families.
std::string build_qss(std::string_view scheme, std::optional<std::string_view> platform = std::nullopt,
                      const IconFiles& icon_files = {});

// The `image` declaration for an icon file (16px, no border), or the
// fallback when the name has no file. Backslashes become slashes, double
// quotes "%22", line breaks are dropped.
std::string image_rule(const IconFiles& icon_files, std::string_view name, std::string_view fallback);

}  // namespace elvarin::ui
