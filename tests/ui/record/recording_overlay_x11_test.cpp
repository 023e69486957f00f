// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The overlay as a real window on an X server with a window manager
// (tests/pipeline/run_with_xvfb.sh); its place is read back from X11 itself.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "ui/record/recording_overlay.h"
#include "ui_kit/ui_test_app.h"
#include "x11_position.h"

namespace elvarin::ui {
namespace {

constexpr int kWaitMs = 5000;

class RecordingOverlayX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("ELVARIN_PRIVATE_X_DISPLAY") == nullptr) GTEST_SKIP() << "needs run_with_xvfb.sh";
    ui_app();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    x11_ = std::make_unique<X11Reader>();
    ASSERT_TRUE(x11_->connected());
  }

  // Waits (bounded) until the X server places the window at `expected`.
  bool placed_at(const RecordingOverlay& overlay, QPoint expected) {
    return QTest::qWaitFor([&] { return x11_->position(overlay.winId()) == expected; }, kWaitMs);
  }

  std::unique_ptr<X11Reader> x11_;
};
TEST_F(RecordingOverlayX11Test, OpensInTheCornerAndDragsStayOnTheScreen) {
  RecordingOverlay overlay;
  overlay.start_recording(QStringLiteral("Zoom"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay, kWaitMs));
  const QRect area = overlay.screen()->availableGeometry();
  const QPoint corner(area.right() - overlay.width() - 24, area.bottom() - overlay.height() - 24);
  EXPECT_TRUE(placed_at(overlay, corner));

  // A drag far past the bottom-right edge keeps the whole overlay on screen.
  const QPoint grab = overlay.mapToGlobal(QPoint(30, 20));
  QWidget* handle = overlay.timer_label;
  for (auto [type, point, button, held] :
       {std::tuple{QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::MouseButtons(Qt::LeftButton)},
        std::tuple{QEvent::MouseMove, grab + QPoint(4000, 4000), Qt::NoButton, Qt::MouseButtons(Qt::LeftButton)},
        std::tuple{QEvent::MouseButtonRelease, grab + QPoint(4000, 4000), Qt::LeftButton, Qt::MouseButtons()}}) {
    QMouseEvent event(type, QPointF(handle->mapFromGlobal(point)), QPointF(point), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &event);
  }
  const QPoint edge(area.right() - overlay.width() + 1, area.bottom() - overlay.height() + 1);
  EXPECT_TRUE(placed_at(overlay, edge));

  // The next recording opens where the user left it.
  overlay.stop_recording();
  overlay.start_recording();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay, kWaitMs));
  EXPECT_TRUE(placed_at(overlay, edge));
}

TEST_F(RecordingOverlayX11Test, AFloatingUtilityWindowAboveOthersWhileRecordingOnly) {
  RecordingOverlay overlay;
  overlay.start_recording(QStringLiteral("Microsoft Teams"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay, kWaitMs));
  const unsigned long window = overlay.winId();
  const auto has = [&](const char* property, const char* atom) {
    return QTest::qWaitFor(
        [&] {
          const std::vector<std::string> names = x11_->atoms(window, property);
          return std::find(names.begin(), names.end(), atom) != names.end();
        },
        kWaitMs);
  };
  EXPECT_TRUE(has("_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_UTILITY"));
  EXPECT_TRUE(has("_NET_WM_STATE", "_NET_WM_STATE_ABOVE"));
  EXPECT_GE(overlay.width(), RecordingOverlay::kMinWidth);

  // The interrupted layout refits the window and keeps it where it was.
  const QRect area = overlay.screen()->availableGeometry();
  const QPoint corner(area.right() - overlay.width() - 24, area.bottom() - overlay.height() - 24);
  ASSERT_TRUE(placed_at(overlay, corner));
  overlay.set_interrupted();
  EXPECT_TRUE(placed_at(overlay, overlay.pos()));
  EXPECT_TRUE(area.contains(QRect(overlay.pos(), overlay.size())));

  overlay.stop_recording();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !x11_->viewable(window); }, kWaitMs));
}

}  // namespace
}  // namespace elvarin::ui
