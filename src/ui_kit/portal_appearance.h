// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QString>
#include <QVariant>
#include <chrono>
#include <memory>

#include "ui_kit/appearance_source.h"

namespace elvarin::ui {

// Reads org.freedesktop.appearance "color-scheme" and "contrast" from the
// xdg-desktop-portal settings and follows its SettingChanged signal. The
// first reads wait at most `timeout`; a portal that does not answer leaves
// the defaults (no preference, normal contrast).
class PortalAppearanceSource final : public AppearanceSource {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kReadTimeout{250};
  inline static const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");

  // Null when the bus is not connected or the portal answers neither key.
  static std::unique_ptr<PortalAppearanceSource> connect(QDBusConnection bus, const QString& service = kService,
                                                         std::chrono::milliseconds timeout = kReadTimeout);

  ColorSchemePreference color_scheme() const override { return scheme_; }
  bool high_contrast() const override { return high_contrast_; }

 private Q_SLOTS:
  void on_setting_changed(const QString& name_space, const QString& key, const QDBusVariant& value);

 private:
  PortalAppearanceSource(QDBusConnection bus, QString service);
  bool subscribe();

  QDBusConnection bus_;
  QString service_;
  ColorSchemePreference scheme_ = ColorSchemePreference::kNone;
  bool high_contrast_ = false;
};

}  // namespace elvarin::ui
