// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <memory>
#include <optional>

namespace elvarin::ui {

enum class ColorSchemePreference { kNone, kDark, kLight };

// The desktop's appearance preferences (colour scheme and contrast), which
// Qt 6.4 does not report. Answers are cached, so reading them never blocks.
// GUI thread only.
class AppearanceSource : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~AppearanceSource() override = default;

  virtual ColorSchemePreference color_scheme() const = 0;
  virtual bool high_contrast() const = 0;

 Q_SIGNALS:
  void color_scheme_changed();
  void contrast_changed();
};

// No desktop answers: no preference, normal contrast.
class NullAppearanceSource final : public AppearanceSource {
 public:
  using AppearanceSource::AppearanceSource;
  ColorSchemePreference color_scheme() const override { return ColorSchemePreference::kNone; }
  bool high_contrast() const override { return false; }
};

// The application's source, chosen on first use: the desktop portal on the
// session bus when it answers, the null source otherwise. The object
// returned stays the same for the application's life and forwards the
// answers and signals of whichever source is current, so a listener
// connected once keeps hearing after set_appearance_source.
AppearanceSource& appearance_source();
// Replaces the source (tests); the application takes ownership. Null
// restores the automatic choice at the next read.
void set_appearance_source(std::unique_ptr<AppearanceSource> source);

}  // namespace elvarin::ui
