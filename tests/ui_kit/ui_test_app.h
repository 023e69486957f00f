// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/config/app_config.h"
#include "ui_kit/appearance_source.h"
#include "ui_kit/theme_runtime.h"

namespace elvarin::ui {

// One widget application for the whole test program, offscreen.
inline QApplication& ui_app() {
  static int argc = 1;
  static char name[] = "elvarin_ui_tests";
  static char* argv[] = {name, nullptr};
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// A desktop whose preferences the test sets and announces.
class FakeAppearance final : public AppearanceSource {
 public:
  ColorSchemePreference color_scheme() const override { return scheme; }
  bool high_contrast() const override { return contrast; }

  void switch_scheme(ColorSchemePreference next) {
    scheme = next;
    Q_EMIT color_scheme_changed();
  }
  void switch_contrast(bool next) {
    contrast = next;
    Q_EMIT contrast_changed();
  }

  ColorSchemePreference scheme = ColorSchemePreference::kNone;
  bool contrast = false;
};

// Installs a fresh fake desktop; the application owns it.
inline FakeAppearance& install_fake_appearance() {
  ui_app();
  auto fake = std::make_unique<FakeAppearance>();
  FakeAppearance& handle = *fake;
  set_appearance_source(std::move(fake));
  return handle;
}

inline core::AppConfig config_with_theme(std::string_view theme) {
  core::AppConfig config;
  config.theme = std::string(theme);
  return config;
}

// The colour at a point of a widget's rendering, alpha dropped.
inline QColor pixel_at(QWidget& widget, QPoint point) {
  const QImage image = widget.grab().toImage();
  return image.pixelColor(point).toRgb();
}

// The colour of the first fully opaque pixel of an image (a glyph's ink).
inline QColor ink_colour(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y).alpha() == 255) return image.pixelColor(x, y).toRgb();
    }
  }
  return {};
}

inline QColor token_colour(std::string_view scheme, Token token) {
  const std::string_view hex = palette(scheme)[token];
  return QColor(QString::fromLatin1(hex.data(), static_cast<int>(hex.size())));
}

}  // namespace elvarin::ui
