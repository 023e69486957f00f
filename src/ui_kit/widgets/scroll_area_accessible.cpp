// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/widgets/scroll_area_accessible.h"

#include <QAbstractScrollArea>
#include <QScrollArea>
#include <QScrollBar>

namespace elvarin::ui {
namespace {

QAccessibleInterface* scroll_area_factory(const QString& class_name, QObject* object) {
  // Only the two plain classes: every subclass the toolkit knows has been
  // offered to its own factory under its own name before these are reached.
  if (class_name != QLatin1String(QScrollArea::staticMetaObject.className()) &&
      class_name != QLatin1String(QAbstractScrollArea::staticMetaObject.className())) {
    return nullptr;
  }
  auto* area = qobject_cast<QAbstractScrollArea*>(object);
  return area != nullptr ? new ScrollAreaAccessible(area) : nullptr;
}

}  // namespace

ScrollAreaAccessible::ScrollAreaAccessible(QAbstractScrollArea* area) : QAccessibleWidget(area, QAccessible::Client) {}

QWidgetList ScrollAreaAccessible::accessible_children() const {
  QWidgetList children;
  const auto* area = qobject_cast<const QAbstractScrollArea*>(object());
  if (area == nullptr) return children;
  if (QWidget* viewport = area->viewport()) children.append(viewport);
  for (const QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) {
    if (bar != nullptr && bar->isVisible() && bar->parentWidget() != nullptr) children.append(bar->parentWidget());
  }
  if (QWidget* corner = area->cornerWidget(); corner != nullptr && corner->isVisible()) children.append(corner);
  return children;
}

int ScrollAreaAccessible::childCount() const { return static_cast<int>(accessible_children().size()); }

QAccessibleInterface* ScrollAreaAccessible::child(int index) const {
  const QWidgetList children = accessible_children();
  if (index < 0 || index >= children.size()) return nullptr;
  return QAccessible::queryAccessibleInterface(children.at(index));
}

int ScrollAreaAccessible::indexOfChild(const QAccessibleInterface* child) const {
  if (child == nullptr || child->object() == nullptr || !child->object()->isWidgetType()) return -1;
  return static_cast<int>(accessible_children().indexOf(static_cast<QWidget*>(child->object())));
}

void install_scroll_area_accessibility() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  QAccessible::installFactory(scroll_area_factory);
}

}  // namespace elvarin::ui
