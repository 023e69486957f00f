// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Opens one top-level X11 window titled argv[1] (as _NET_WM_NAME, UTF-8)
// with its _NET_WM_PID set, prints "ready <pid>" once the window manager lists it,
// and closes the window and leaves when its standard input closes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

bool listed(Display* display, Window root, Atom client_list, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, root, client_list, 0, 65536, False, XA_WINDOW, &type, &format, &items, &after,
                         &data) != Success) {
    return false;
  }
  bool found = false;
  if (data != nullptr && format == 32) {
    const long* windows = reinterpret_cast<const long*>(data);
    for (unsigned long i = 0; i < items; ++i) found = found || static_cast<Window>(windows[i]) == window;
  }
  if (data != nullptr) XFree(data);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 3;
  const Window root = DefaultRootWindow(display);
  const Window window = XCreateSimpleWindow(display, root, 10, 10, 320, 200, 0, 0, 0);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(argv[1]), static_cast<int>(std::strlen(argv[1])));
  const long pid = static_cast<long>(::getpid());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) {
    XChangeProperty(display, window, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(host), static_cast<int>(std::strlen(host)));
  }
  XSelectInput(display, root, PropertyChangeMask);
  XSelectInput(display, window, StructureNotifyMask);
  XMapWindow(display, window);
  XFlush(display);

  // Bounded, so a window manager that never lists the window fails the
  // test that waits for "ready" instead of holding it until its time-out.
  const Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  bool mapped = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!mapped || !listed(display, root, client_list, window)) {
    if (XPending(display) == 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd wait{ConnectionNumber(display), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) == 0) {
        std::fprintf(stderr, "meeting window: %s\n", mapped ? "never listed by the window manager" : "never mapped");
        return 4;
      }
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && event.xmap.window == window) mapped = true;
  }
  std::printf("ready %ld\n", pid);
  std::fflush(stdout);

  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  XDestroyWindow(display, window);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
