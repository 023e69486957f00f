// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>

namespace elvarin::app {

class DesktopWindow;

// Takes the application's Quit event and routes it through the window's
// request_quit, so the toolkit's default handling (close every window,
// then quit) never runs; every other event passes. Thread: GUI thread; the
// window must outlive the filter.
class QuitEventFilter : public QObject {
  Q_OBJECT

 public:
  QuitEventFilter(DesktopWindow& window, QObject* parent);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  DesktopWindow& window_;
};

}  // namespace elvarin::app
