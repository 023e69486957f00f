// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QIcon>
#include <optional>
#include <string_view>

#include "app/tray/icon_faces.h"

namespace elvarin::app {

// The built-in face: a round "E" mark, dark on light for Day and light on
// dark for Night, drawn from vector art compiled into the program.
QIcon builtin_face_icon(IconFace face);

// The icon of a use and face: the build's icon file when one exists and
// loads, else the built-in face. GUI thread (needs the application object).
QIcon load_face_icon(IconUse use, IconFace face);

QIcon application_icon(std::string_view preference);
QIcon tray_icon(std::string_view preference, std::string_view theme, std::optional<bool> os_dark);

// The icon as the tray wants it; the same icon on this system.
QIcon prepare_tray_icon(const QIcon& icon);

}  // namespace elvarin::app
