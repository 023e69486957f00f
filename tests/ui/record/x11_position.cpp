// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "x11_position.h"

#include <X11/Xlib.h>

namespace elvarin::ui {

struct X11Reader::Connection {
  Display* display = nullptr;
};

X11Reader::X11Reader() : connection_(std::make_unique<Connection>()) { connection_->display = XOpenDisplay(nullptr); }

X11Reader::~X11Reader() {
  if (connection_->display != nullptr) XCloseDisplay(connection_->display);
}

bool X11Reader::connected() const noexcept { return connection_->display != nullptr; }

std::optional<QPoint> X11Reader::position(unsigned long window) const {
  Display* display = connection_->display;
  if (display == nullptr) return std::nullopt;
  ::Window child = 0;
  int x = 0;
  int y = 0;
  XSync(display, False);
  if (XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child) == 0) {
    return std::nullopt;
  }
  return QPoint(x, y);
}

}  // namespace elvarin::ui
