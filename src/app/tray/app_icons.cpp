// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/tray/app_icons.h"

#include <QByteArray>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QSvgRenderer>

namespace elvarin::app {
namespace {

// Supplies the application and tray icons, preferring an icon file and falling back to the vector
// art held here. The preferences are first reduced to a face, then the file for that face is
// tried, and the art is drawn when no file can be used.
constexpr const char* kDayFace = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
<circle cx="32" cy="32" r="30" fill="#f4f1ea" stroke="#1f3a5f" stroke-width="3"/>
<path d="M22 16h22v6H29v7h13v6H29v7h15v6H22z" fill="#1f3a5f"/>
</svg>)";

// Has the same shapes as the Day face in other colours, so a change of outline must be made in
// both.
constexpr const char* kNightFace = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
<circle cx="32" cy="32" r="30" fill="#1b2230" stroke="#cfe0ff" stroke-width="3"/>
<path d="M22 16h22v6H29v7h13v6H29v7h15v6H22z" fill="#cfe0ff"/>
</svg>)";

}  // namespace

QIcon builtin_face_icon(IconFace face) {
  QSvgRenderer renderer(QByteArray(face == IconFace::kNight ? kNightFace : kDayFace));
  QIcon icon;
  // Each size is drawn from the vectors, so small icons are not scaled down from a large one.
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(size, size);
    // A new pixmap has undefined content, which would show in the corners around the circle.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

QIcon load_face_icon(IconUse use, IconFace face) {
  if (auto file = asset_path(icon_file_name(use, face))) {
    QIcon icon(QString::fromStdString(file->string()));
    // A file that exists but offers no image size also leads to the built-in face.
    if (!icon.isNull() && !icon.availableSizes().isEmpty()) return icon;
  }
  return builtin_face_icon(face);
}

QIcon application_icon(std::string_view preference) {
  return load_face_icon(IconUse::kApplication, application_icon_mode(preference));
}

QIcon tray_icon(std::string_view preference, std::string_view theme, std::optional<bool> os_dark) {
  return load_face_icon(IconUse::kTray, tray_icon_mode(preference, theme, os_dark));
}

QIcon prepare_tray_icon(const QIcon& icon) { return icon; }

}  // namespace elvarin::app
