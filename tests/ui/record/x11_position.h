// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QPoint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace elvarin::ui {

// A connection of its own to the X server, to read back where the server
// (and its window manager) put a window; X11's macros stay in the source.
class X11Reader {
 public:
  X11Reader();
  ~X11Reader();
  bool connected() const noexcept;
  // The window's top-left corner on the root window, or absent.
  std::optional<QPoint> position(unsigned long window) const;
  // The names in an atom-list property of the window ("_NET_WM_STATE"),
  // empty when it has none.
  std::vector<std::string> atoms(unsigned long window, const char* property) const;
  // Whether the window is mapped and viewable.
  bool viewable(unsigned long window) const;

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace elvarin::ui
