// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QIcon>
#include <QPixmap>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui_kit/stylesheet.h"
#include "ui_kit/theme.h"

namespace elvarin::ui {

// The icon set: Fluent UI System Icons (MIT), 82 glyphs at 20 px, regular
// and filled, compiled in as resources. Lookups and tinting are pure;
// rendering, its caches and the stylesheet files run on the GUI thread.

inline constexpr std::size_t kIconCount = 82;
std::span<const std::string_view> icon_names() noexcept;  // in table order
bool is_icon_name(std::string_view name) noexcept;

// The glyph's SVG text; "record" and "stop" are always filled. An unknown
// name is core::KeyError.
std::string svg(std::string_view name, bool filled = false);
// The glyph with every fill="#212121" rewritten to `color`, written as given.
// A colour other than "#" and six hex digits is core::ValueError.
std::string tinted_svg(std::string_view name, std::string_view color, bool filled = false);

// The eight icon roles are palette tokens; another role is core::ValueError.
std::string role_color(std::string_view role, const Palette* palette = nullptr);

// A square tinted pixmap of size * ratio pixels (rounded up) that lays out
// at `size`. Memoised, 256 most recent results.
QPixmap pixmap(std::string_view name, std::string_view color, int size = 20, bool filled = false,
               double device_pixel_ratio = 1.0);
// The glyph at ratios 1.0, 1.5 and 2.0. Memoised, 256 most recent results.
QIcon icon(std::string_view name, std::string_view color, int size = 20, bool filled = false);
// icon() in the role's colour of the scheme applied now.
QIcon themed_icon(std::string_view name, std::string_view role = "textPrimary", int size = 20, bool filled = false);

// The folder the stylesheet's PNG files live in for a scheme:
// <cache>/elvarin-icons/<light|dark>/<palette version>, where <cache> is
// $XDG_CACHE_HOME/Elvarin (default ~/.cache/Elvarin).
std::filesystem::path qss_icon_folder(std::string_view scheme);
// Makes sure the scheme's eight PNG files exist (folders 0700, files 0600,
// written atomically) and maps chevron_down, chevron_up, checkmark and
// dismiss to their 1x files; empty on any failure.
IconFiles qss_icon_urls(std::string_view scheme) noexcept;

}  // namespace elvarin::ui
