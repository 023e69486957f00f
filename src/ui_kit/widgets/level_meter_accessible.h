// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

namespace elvarin::ui {

class LevelMeter;

// What assistive technology reads of a level meter: a read-only progress
// value, the displayed level in whole percent (0 to 100). GUI thread only.
class LevelMeterAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit LevelMeterAccessible(LevelMeter* meter);

  void* interface_cast(QAccessible::InterfaceType type) override;
  QString text(QAccessible::Text type) const override;

  QVariant currentValue() const override;
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return 100; }
  QVariant minimumValue() const override { return 0; }
  QVariant minimumStepSize() const override { return 1; }
};

// The displayed level in whole percent, as the interface reports it.
int level_percent(double level) noexcept;

// Makes queryAccessibleInterface answer LevelMeterAccessible for every
// meter; later calls do nothing.
void install_level_meter_accessibility();

}  // namespace elvarin::ui
