// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "x11_position.h"

#include <X11/Xatom.h>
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

std::vector<std::string> X11Reader::atoms(unsigned long window, const char* property) const {
  std::vector<std::string> names;
  Display* display = connection_->display;
  if (display == nullptr) return names;
  XSync(display, False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1024, False, XA_ATOM, &type,
                         &format, &items, &after, &data) != Success) {
    return names;
  }
  if (data != nullptr && format == 32) {
    const long* values = reinterpret_cast<const long*>(data);
    for (unsigned long i = 0; i < items; ++i) {
      if (char* name = XGetAtomName(display, static_cast<Atom>(values[i]))) {
        names.emplace_back(name);
        XFree(name);
      }
    }
  }
  if (data != nullptr) XFree(data);
  return names;
}

bool X11Reader::viewable(unsigned long window) const {
  Display* display = connection_->display;
  if (display == nullptr) return false;
  XSync(display, False);
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

}  // namespace elvarin::ui
