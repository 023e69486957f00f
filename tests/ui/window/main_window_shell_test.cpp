// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The window's shell as a person and the desktop reach it: the gates hear
// about the start, the policy tick and the application's state, and the
// sidebar's entries are reached from the keyboard on every page.
#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QStackedWidget>
#include <QTest>
#include <QWidget>
#include <set>
#include <string>
#include <vector>

#include "ui/window/shell/sidebar.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "window_fixture.h"

namespace elvarin::ui {
namespace {

class CountingGates final : public OpenProtectionGates {
 public:
  // Each refresh of an open access gate hands over to it.
  void refresh_protection_gate() override { ++refreshes; }
  void start_custody_reconcile() override { ++reconciles; }
  void application_state_changed(Qt::ApplicationState state) override { states.push_back(state); }

  int refreshes = 0;
  int reconciles = 0;
  std::vector<Qt::ApplicationState> states;
};

using MainWindowShellTest = WindowFixture;

// Keyboard tests need the window on screen and active.
bool shown_and_active(MainWindow& window) {
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return false;
  window.activateWindow();
  QApplication::setActiveWindow(&window);
  return true;
}

TEST_F(MainWindowShellTest, TheGatesHearTheStartThePolicyTickAndTheApplicationsState) {
  auto gates = std::make_shared<CountingGates>();
  MainWindowOptions window_options = options();
  window_options.gates = gates;
  MainWindow& window = build(std::move(window_options));
  // The constructor's tail refreshes the gate and starts the reconciliation.
  EXPECT_EQ(gates->refreshes, 1);
  EXPECT_EQ(gates->reconciles, 1);

  WindowTimer* policy = window.timer("policy");
  ASSERT_NE(policy, nullptr);
  EXPECT_TRUE(policy->active());
  timers_.timers.at("policy")->fire();
  timers_.timers.at("policy")->fire();
  EXPECT_EQ(gates->refreshes, 3);

  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(gates->states, (std::vector<Qt::ApplicationState>{Qt::ApplicationInactive, Qt::ApplicationActive}));
}

// The entries that Tab reaches, pressed `presses` times from the focus as
// it stands.
std::set<int> entries_reached_by_tab(MainWindow& window, int presses) {
  std::set<int> reached;
  for (int i = 0; i < presses; ++i) {
    QWidget* focused = QApplication::focusWidget();
    QTest::keyClick(focused ? focused : static_cast<QWidget*>(&window), Qt::Key_Tab);
    focused = QApplication::focusWidget();
    for (int entry = 0; entry < 4; ++entry) {
      if (focused == window.sidebar()->nav_buttons[entry]) reached.insert(entry);
    }
  }
  return reached;
}

TEST_F(MainWindowShellTest, EverySidebarEntryIsReachedByTabFromEveryPage) {
  MainWindow& window = build();
  ASSERT_TRUE(shown_and_active(window));

  for (const int page : {MainWindow::kPageRecord, MainWindow::kPageHistory, MainWindow::kPageNoteStyle,
                         MainWindow::kPageSettings, MainWindow::kPageMeeting}) {
    window.show_page(page);
    QWidget* shown = window.stack()->currentWidget();
    // Start inside the page: its first control that takes focus.
    for (QWidget* child : shown->findChildren<QWidget*>()) {
      if ((child->focusPolicy() & Qt::TabFocus) && child->isVisibleTo(shown) && child->isEnabled()) {
        child->setFocus(Qt::TabFocusReason);
        break;
      }
    }
    EXPECT_EQ(entries_reached_by_tab(window, 400), (std::set<int>{0, 1, 2, 3})) << "page " << page;
  }
}

// What a screen reader says when Tab lands on each control of a page: no
// stop may be nameless (a scroll area that takes focus is one).
TEST_F(MainWindowShellTest, EveryTabStopOnEveryPageHasAName) {
  MainWindow& window = build();
  ASSERT_TRUE(shown_and_active(window));

  for (const int page : {MainWindow::kPageRecord, MainWindow::kPageHistory, MainWindow::kPageNoteStyle,
                         MainWindow::kPageSettings, MainWindow::kPageMeeting}) {
    window.show_page(page);
    std::set<std::string> nameless;
    for (int i = 0; i < 300; ++i) {
      QWidget* focused = QApplication::focusWidget();
      QTest::keyClick(focused ? focused : static_cast<QWidget*>(&window), Qt::Key_Tab);
      focused = QApplication::focusWidget();
      if (focused == nullptr) continue;
      QAccessibleInterface* face = QAccessible::queryAccessibleInterface(focused);
      if (face == nullptr || face->text(QAccessible::Name).trimmed().isEmpty()) {
        nameless.insert(std::string(focused->metaObject()->className()) + " " + focused->objectName().toStdString());
      }
    }
    EXPECT_TRUE(nameless.empty()) << "page " << page << ": " << ::testing::PrintToString(nameless);
  }
}

TEST_F(MainWindowShellTest, TheFourPagesHaveTheirShortcuts) {
  MainWindow& window = build();
  ASSERT_TRUE(shown_and_active(window));

  const struct {
    Qt::Key key;
    int page;
  } cases[] = {{Qt::Key_2, MainWindow::kPageHistory},
               {Qt::Key_3, MainWindow::kPageNoteStyle},
               {Qt::Key_4, MainWindow::kPageSettings},
               {Qt::Key_1, MainWindow::kPageRecord}};
  for (const auto& c : cases) {
    QWidget* focused = QApplication::focusWidget();
    QTest::keyClick(focused ? focused : static_cast<QWidget*>(&window), c.key, Qt::ControlModifier);
    EXPECT_EQ(window.current_page(), c.page) << QKeySequence(Qt::CTRL | c.key).toString().toStdString();
  }
  // Each entry names its shortcut.
  EXPECT_NE(window.sidebar()->nav_buttons[1]->toolTip().indexOf(
                QKeySequence(Qt::CTRL | Qt::Key_2).toString(QKeySequence::NativeText)),
            -1);
}

}  // namespace
}  // namespace elvarin::ui
