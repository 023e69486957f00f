// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pipeline/x11_window_source.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "pipeline/linux_executables.h"

namespace elvarin::pipeline {
namespace {

// The most client windows one pass reads (far above any real desktop).
constexpr long kMaxClientWindows = 65536;
constexpr long kIconicState = 3;  // ICCCM WM_STATE: minimised, still a live window

// Xlib's error handlers are process-wide; ours answer for our own
// connections (record and go on) and pass every other connection's errors
// to whatever handler was installed before.
struct HandlerRegistry {
  std::mutex mutex;
  std::vector<std::pair<Display*, std::atomic<bool>*>> connections;  // display, its "lost" flag
  XErrorHandler previous_error = nullptr;
  XIOErrorHandler previous_io_error = nullptr;

  bool ours(Display* display) {
    std::lock_guard lock(mutex);
    return std::any_of(connections.begin(), connections.end(), [&](const auto& c) { return c.first == display; });
  }
  void mark_lost(Display* display) {
    std::lock_guard lock(mutex);
    for (auto& [d, lost] : connections) {
      if (d == display) lost->store(true);
    }
  }
};

HandlerRegistry& registry() {
  static HandlerRegistry* instance = new HandlerRegistry();  // never destroyed: handlers may run at exit
  return *instance;
}

int on_x_error(Display* display, XErrorEvent* event) {
  HandlerRegistry& r = registry();
  if (r.ours(display)) return 0;  // a window that vanished between calls; the call's status says so
  return r.previous_error != nullptr ? r.previous_error(display, event) : 0;
}

int on_x_io_error(Display* display) {
  HandlerRegistry& r = registry();
  if (r.ours(display)) {
    r.mark_lost(display);
    return 0;
  }
  return r.previous_io_error != nullptr ? r.previous_io_error(display) : 0;
}

// Called instead of exit() when our connection breaks: the pass ends empty.
void on_x_io_exit(Display* display, void*) { registry().mark_lost(display); }

void install_handlers_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    HandlerRegistry& r = registry();
    r.previous_error = XSetErrorHandler(on_x_error);
    r.previous_io_error = XSetIOErrorHandler(on_x_io_error);
  });
}

std::optional<std::string> local_host_name() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return std::nullopt;
  return std::string(name.data());
}

}  // namespace

struct X11WindowSource::Connection {
  Display* display = nullptr;
  std::atomic<bool> lost{false};
  ::Window root = 0;
  Atom client_list = None;
  Atom wm_name = None;
  Atom utf8_string = None;
  Atom wm_pid = None;
  Atom wm_state = None;
  std::optional<std::string> host;

  // A property's raw bytes (format 8) or items (format 32, as longs); none
  // when it is absent, of another type, or the window has gone.
  struct Property {
    int format = 0;
    unsigned long items = 0;
    unsigned long bytes_after = 0;
    std::string bytes;
    std::vector<long> longs;
  };

  std::optional<Property> get(::Window window, Atom property, Atom type, long length) {
    if (lost.load() || property == None) return std::nullopt;
    Atom actual_type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, length, False, type, &actual_type, &format,
                                          &items, &after, &data);
    std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
    if (status != Success || lost.load() || actual_type != type) return std::nullopt;
    Property result;
    result.format = format;
    result.items = items;
    result.bytes_after = after;
    if (format == 8 && data != nullptr) {
      result.bytes.assign(reinterpret_cast<const char*>(data), items);
    } else if (format == 32 && data != nullptr) {
      const long* values = reinterpret_cast<const long*>(data);  // Xlib hands 32-bit items out as longs
      result.longs.assign(values, values + items);
    }
    return result;
  }

  ~Connection() {
    if (display == nullptr) return;
    XCloseDisplay(display);
    HandlerRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.connections, [&](const auto& c) { return c.first == display; });
  }
};

X11WindowSource::X11WindowSource(std::filesystem::path proc) : proc_(std::move(proc)) {}

X11WindowSource::~X11WindowSource() = default;

bool X11WindowSource::connect() {
  connection_.reset();
  install_handlers_once();
  Display* display = XOpenDisplay(nullptr);  // $DISPLAY; null without one or without a server
  if (display == nullptr) return false;
  auto connection = std::make_unique<Connection>();
  connection->display = display;
  {
    HandlerRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    r.connections.emplace_back(display, &connection->lost);
  }
  XSetIOErrorExitHandler(display, on_x_io_exit, nullptr);
  connection->root = DefaultRootWindow(display);
  connection_ = std::move(connection);
  return true;
}

bool X11WindowSource::intern_atoms() {
  Connection& c = *connection_;
  if (c.client_list != None && c.wm_name != None && c.utf8_string != None && c.wm_pid != None && c.wm_state != None) {
    return true;
  }
  std::array<char*, 5> names = {const_cast<char*>("_NET_CLIENT_LIST"), const_cast<char*>("_NET_WM_NAME"),
                                const_cast<char*>("UTF8_STRING"), const_cast<char*>("_NET_WM_PID"),
                                const_cast<char*>("WM_STATE")};
  std::array<Atom, 5> atoms{};
  // Only atoms that exist: without a window manager's client list there is
  // nothing to enumerate, and asking must not create atoms on the server.
  // One missing now (no window manager yet) is asked again next pass.
  XInternAtoms(c.display, names.data(), static_cast<int>(names.size()), True, atoms.data());
  if (c.lost.load()) return false;
  c.client_list = atoms[0];
  c.wm_name = atoms[1];
  c.utf8_string = atoms[2];
  c.wm_pid = atoms[3];
  c.wm_state = atoms[4];
  return true;
}

std::vector<WindowHandle> X11WindowSource::top_level_windows() {
  // The connection of the last pass serves again unless it broke (a
  // restarted or vanished server); a broken one is replaced at once, so a
  // restart costs no pass.
  if (connection_ && connection_->lost.load()) connection_.reset();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool fresh = !connection_;
    if (fresh && !connect()) return {};
    if (!intern_atoms()) {
      connection_.reset();
      if (fresh) return {};
      continue;
    }
    Connection& c = *connection_;
    c.host = local_host_name();
    const std::optional<Connection::Property> list = c.get(c.root, c.client_list, XA_WINDOW, kMaxClientWindows);
    if (c.lost.load()) {
      connection_.reset();
      if (fresh) return {};
      continue;
    }
    if (!list || list->format != 32) return {};
    return std::vector<WindowHandle>(list->longs.begin(), list->longs.end());
  }
  return {};
}

bool X11WindowSource::is_visible(WindowHandle window) {
  if (!connection_ || connection_->lost.load()) return false;
  Connection& c = *connection_;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(c.display, static_cast<::Window>(window), &attributes) == 0 || c.lost.load()) return false;
  if (attributes.map_state == IsViewable) return true;
  // A minimised window is unmapped but still a window on the desktop.
  const std::optional<Connection::Property> state = c.get(window, c.wm_state, c.wm_state, 2);
  return state && state->format == 32 && !state->longs.empty() && state->longs[0] == kIconicState;
}

std::int64_t X11WindowSource::title_size(WindowHandle window) {
  if (!connection_ || connection_->utf8_string == None) return 0;
  Connection& c = *connection_;
  const std::optional<Connection::Property> probe = c.get(window, c.wm_name, c.utf8_string, 0);
  if (!probe || probe->format != 8) return 0;
  return static_cast<std::int64_t>(probe->bytes_after);
}

std::string X11WindowSource::read_title(WindowHandle window) {
  if (!connection_ || connection_->utf8_string == None) return {};
  Connection& c = *connection_;
  const std::int64_t size = title_size(window);
  if (size <= 0) return {};
  std::optional<Connection::Property> title =
      c.get(window, c.wm_name, c.utf8_string, static_cast<long>((size + 3) / 4));
  if (!title || title->format != 8) return {};
  return std::move(title->bytes);
}

std::int64_t X11WindowSource::process_id(WindowHandle window) {
  if (!connection_) return 0;
  Connection& c = *connection_;
  const std::optional<Connection::Property> pid = c.get(window, c.wm_pid, XA_CARDINAL, 1);
  if (!pid || pid->format != 32 || pid->longs.empty()) return 0;
  // A window of another machine's client names no process of ours.
  const std::optional<Connection::Property> machine = c.get(window, XA_WM_CLIENT_MACHINE, XA_STRING, 64);
  if (machine && machine->format == 8 && c.host && machine->bytes != *c.host) return 0;
  return static_cast<std::int64_t>(static_cast<std::uint32_t>(pid->longs[0]));
}

std::string X11WindowSource::executable_name(std::int64_t process_id) {
  return table_name_for_linux_executable(linux_executable_of(process_id, proc_));
}

void X11WindowSource::end_pass() noexcept {
  if (!connection_) return;
  if (connection_->lost.load()) {
    connection_.reset();
    return;
  }
  // Events nobody asked for (MappingNotify goes to every client) would pile
  // up on a connection kept for days; drop what the replies brought in.
  Display* display = connection_->display;
  XEvent event;
  while (XEventsQueued(display, QueuedAlready) > 0) XNextEvent(display, &event);
}

}  // namespace elvarin::pipeline
