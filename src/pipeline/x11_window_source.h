// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/window_source.h"

namespace elvarin::pipeline {

// The desktop's windows as X11 tells them: the window manager's client list
// (EWMH _NET_CLIENT_LIST), each window's _NET_WM_NAME (UTF-8) and
// _NET_WM_PID, and each process's executable from /proc mapped onto the
// call tables' names. One connection to $DISPLAY serves pass after pass
// (the scan runs every few seconds; opening one costs many round trips), its
// atoms looked up once; a connection that broke (a restarted server) is
// replaced at the next pass, and a display that appears later is picked up
// then. Nothing of the windows is kept between passes. No DISPLAY, no
// reachable X server or no EWMH window manager: no windows. X errors (windows vanish between calls) and a lost
// connection are recorded for this connection and never end the process;
// other Xlib connections in the process keep their own handlers' behaviour.
// Under Wayland without X11 there is nothing to enumerate.
// Thread: one pass at a time.
class X11WindowSource final : public WindowSource {
 public:
  // `proc` is where process executables are looked up (a seam for tests).
  explicit X11WindowSource(std::filesystem::path proc = "/proc");
  ~X11WindowSource() override;
  X11WindowSource(const X11WindowSource&) = delete;
  X11WindowSource& operator=(const X11WindowSource&) = delete;

  std::vector<WindowHandle> top_level_windows() override;
  bool is_visible(WindowHandle window) override;
  std::int64_t title_size(WindowHandle window) override;
  std::string read_title(WindowHandle window) override;
  std::int64_t process_id(WindowHandle window) override;
  std::string executable_name(std::int64_t process_id) override;
  void end_pass() noexcept override;

 private:
  struct Connection;

  // Opens a fresh connection; false without a reachable server.
  bool connect();
  // Looks up the atoms a pass needs (only those still missing); false when
  // the connection broke meanwhile.
  bool intern_atoms();

  std::filesystem::path proc_;
  std::unique_ptr<Connection> connection_;  // kept between passes while it works
};

}  // namespace elvarin::pipeline
