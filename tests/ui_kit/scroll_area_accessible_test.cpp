// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/widgets/scroll_area_accessible.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "ui_test_app.h"

namespace elvarin::ui {
namespace {

// A screen reader reads the child count, then asks for each child in a
// later call; content that shrinks in between hides the scroll bar.
TEST(ScrollAreaAccessibleTest, AChildAskedForAfterTheScrollBarHidAnswersNone) {
  ui_app();
  install_scroll_area_accessibility();
  QScrollArea area;
  area.resize(200, 100);
  area.setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* content = new QWidget;
  content->setMinimumHeight(1000);
  area.setWidget(content);
  area.setWidgetResizable(true);
  area.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));

  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&area);
  ASSERT_NE(iface, nullptr);
  EXPECT_NE(dynamic_cast<ScrollAreaAccessible*>(iface), nullptr);
  EXPECT_EQ(iface->role(), QAccessible::Client);
  const int before = iface->childCount();
  ASSERT_EQ(before, 2);  // the viewport and the vertical bar's container
  EXPECT_EQ(iface->child(0)->object(), area.viewport());
  EXPECT_EQ(iface->indexOfChild(iface->child(1)), 1);

  content->setMinimumHeight(0);
  area.verticalScrollBar()->hide();
  EXPECT_EQ(iface->childCount(), 1);
  EXPECT_EQ(iface->child(before - 1), nullptr);
  EXPECT_EQ(iface->child(-1), nullptr);
  EXPECT_EQ(iface->child(0)->object(), area.viewport());
}

TEST(ScrollAreaAccessibleTest, ViewsWithTheirOwnInterfaceKeepIt) {
  ui_app();
  install_scroll_area_accessibility();
  QListWidget list;
  list.addItem(QStringLiteral("one"));
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&list);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(dynamic_cast<ScrollAreaAccessible*>(iface), nullptr);
  EXPECT_EQ(iface->role(), QAccessible::List);
}

}  // namespace
}  // namespace elvarin::ui
