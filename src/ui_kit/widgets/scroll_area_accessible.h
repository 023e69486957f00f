// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QAccessibleWidget>

class QAbstractScrollArea;

namespace elvarin::ui {

// What assistive technology reads of a plain scroll area: its viewport,
// then each visible scroll bar's container and corner widget, as the
// toolkit's own interface lists them, but with every index checked. A
// screen reader asks for the child count and then for each child in
// separate calls; a scroll bar that hides in between (content shrinking)
// must answer "no child", not read past the list. GUI thread only.
class ScrollAreaAccessible final : public QAccessibleWidget {
 public:
  explicit ScrollAreaAccessible(QAbstractScrollArea* area);

  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;

 private:
  QWidgetList accessible_children() const;
};

// Makes queryAccessibleInterface answer ScrollAreaAccessible for every
// QScrollArea and QAbstractScrollArea that has no interface of its own
// (lists, tables and text editors keep theirs); later calls do nothing.
void install_scroll_area_accessibility();

}  // namespace elvarin::ui
