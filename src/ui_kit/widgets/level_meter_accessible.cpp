// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/widgets/level_meter_accessible.h"

#include <cmath>

#include "ui_kit/widgets/level_meter.h"

namespace elvarin::ui {
namespace {

QAccessibleInterface* meter_factory(const QString& class_name, QObject* object) {
  if (class_name != QLatin1String(LevelMeter::staticMetaObject.className())) return nullptr;
  auto* meter = qobject_cast<LevelMeter*>(object);
  return meter != nullptr ? new LevelMeterAccessible(meter) : nullptr;
}

const LevelMeter& meter_of(const QAccessibleWidget& widget) { return *static_cast<const LevelMeter*>(widget.object()); }

}  // namespace

LevelMeterAccessible::LevelMeterAccessible(LevelMeter* meter) : QAccessibleWidget(meter, QAccessible::ProgressBar) {}

void* LevelMeterAccessible::interface_cast(QAccessible::InterfaceType type) {
  if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

QString LevelMeterAccessible::text(QAccessible::Text type) const {
  if (type == QAccessible::Value) return QStringLiteral("%1%").arg(level_percent(meter_of(*this).displayed()));
  return QAccessibleWidget::text(type);
}

QVariant LevelMeterAccessible::currentValue() const { return level_percent(meter_of(*this).displayed()); }

int level_percent(double level) noexcept { return static_cast<int>(std::lround(level * 100.0)); }

void install_level_meter_accessibility() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  QAccessible::installFactory(meter_factory);
}

}  // namespace elvarin::ui
