// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>

#include "ui_kit/theme.h"

namespace elvarin::ui {

// The scheme apply_theme last set, kept as this property of the application
// object. Painters and the icon tinting read it here, below the theme's
// application, which renders icons itself.
inline constexpr char kAppliedSchemeProperty[] = "elvarinScheme";

// The applied scheme's palette and name; light before the first apply_theme,
// without an application and on any failure. GUI thread.
const Palette& current_palette() noexcept;
std::string current_scheme() noexcept;

}  // namespace elvarin::ui
