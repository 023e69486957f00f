// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/portal_appearance.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <optional>
#include <utility>

namespace elvarin::ui {
namespace {

const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
const QString kContrast = QStringLiteral("contrast");

// Read wraps the value in one more variant than ReadOne; unwrap every level.
QVariant unwrap(QVariant value) {
  for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>(); ++depth) {
    value = value.value<QDBusVariant>().variant();
  }
  return value;
}

std::optional<uint> as_uint(const QVariant& value) {
  bool ok = false;
  const uint number = unwrap(value).toUInt(&ok);
  if (!ok) return std::nullopt;
  return number;
}

std::optional<uint> read_setting(QDBusConnection& bus, const QString& service, const QString& key,
                                 std::chrono::milliseconds timeout) {
  // ReadOne is the newer method; older portals only have the deprecated Read.
  for (const char* method : {"ReadOne", "Read"}) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, kPath, kInterface, QString::fromLatin1(method));
    call << kNamespace << key;
    const QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(timeout.count()));
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
      return as_uint(reply.arguments().constFirst());
    }
    if (reply.errorName() != QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")) return std::nullopt;
  }
  return std::nullopt;
}

ColorSchemePreference scheme_from(uint value) {
  // 0 no preference, 1 prefer dark, 2 prefer light.
  if (value == 1) return ColorSchemePreference::kDark;
  if (value == 2) return ColorSchemePreference::kLight;
  return ColorSchemePreference::kNone;
}

}  // namespace

PortalAppearanceSource::PortalAppearanceSource(QDBusConnection bus, QString service)
    : bus_(std::move(bus)), service_(std::move(service)) {}

std::unique_ptr<PortalAppearanceSource> PortalAppearanceSource::connect(QDBusConnection bus, const QString& service,
                                                                        std::chrono::milliseconds timeout) {
  if (!bus.isConnected()) return nullptr;
  const std::optional<uint> scheme = read_setting(bus, service, kColorScheme, timeout);
  const std::optional<uint> contrast = read_setting(bus, service, kContrast, timeout);
  if (!scheme && !contrast) return nullptr;
  std::unique_ptr<PortalAppearanceSource> source(new PortalAppearanceSource(bus, service));
  if (scheme) source->scheme_ = scheme_from(*scheme);
  if (contrast) source->high_contrast_ = *contrast == 1;
  // Without the signal the first answers still hold.
  source->subscribe();
  return source;
}

bool PortalAppearanceSource::subscribe() {
  return bus_.connect(service_, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                      SLOT(on_setting_changed(QString, QString, QDBusVariant)));
}

void PortalAppearanceSource::on_setting_changed(const QString& name_space, const QString& key,
                                                const QDBusVariant& value) {
  if (name_space != kNamespace) return;
  const std::optional<uint> number = as_uint(value.variant());
  if (!number) return;
  if (key == kColorScheme) {
    const ColorSchemePreference next = scheme_from(*number);
    if (next == scheme_) return;
    scheme_ = next;
    Q_EMIT color_scheme_changed();
  } else if (key == kContrast) {
    const bool next = *number == 1;
    if (next == high_contrast_) return;
    high_contrast_ = next;
    Q_EMIT contrast_changed();
  }
}

}  // namespace elvarin::ui
