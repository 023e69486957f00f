// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Call detection's idle cost, paid every 2.5 s while the program sits open:
// one X11 scan of the desktop (needs $DISPLAY, an X server with a window
// manager), against a bare client-list read on a connection kept open; and
// one poll of the window's detection controller (the scan's thread, the
// hand-off and the queued result) over a scanner that finds nothing,
// against the same empty scan called straight on the GUI thread. Goal: a
// poll well under 1 ms of CPU, that is under 0.04 % of one core.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "pipeline/detection_debouncer.h"
#include "pipeline/windows_meeting_scanner.h"
#include "pipeline/x11_window_source.h"
#include "ui/window/detection/meeting_detection_controller.h"
#include "ui_window/bench_application.h"

// Last: Xlib's macros (None, Bool, Status) would break the Qt headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace elvarin;

// The whole X11 pass the detection timer runs: client list, visibility,
// titles, process names.
void BM_X11Scan(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs an X display");
    return;
  }
  pipeline::WindowsMeetingScanner scanner(std::make_unique<pipeline::X11WindowSource>());
  for (auto _ : state) benchmark::DoNotOptimize(scanner.scan());
}
BENCHMARK(BM_X11Scan)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// Baseline: the client list alone, read on a connection kept open with its
// atom looked up once.
void BM_X11ClientListOnOpenConnection(benchmark::State& state) {
  Display* display = std::getenv("DISPLAY") == nullptr ? nullptr : XOpenDisplay(nullptr);
  if (display == nullptr) {
    state.SkipWithError("needs an X display");
    return;
  }
  const Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", True);
  for (auto _ : state) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, DefaultRootWindow(display), client_list, 0, 65536, False, XA_WINDOW, &type, &format,
                       &items, &after, &data);
    if (data != nullptr) XFree(data);
    benchmark::DoNotOptimize(items);
  }
  XCloseDisplay(display);
}
BENCHMARK(BM_X11ClientListOnOpenConnection)->Unit(benchmark::kMicrosecond);

class EmptyScanner final : public pipeline::MeetingScanner {
 public:
  std::vector<pipeline::MeetingCandidate> scan() override { return {}; }
};

class OpenHost final : public ui::MeetingDetectionHost {
 public:
  bool protection_gate_open() override { return true; }
  bool protection_read_only() override { return false; }
  bool shutdown_in_progress() override { return false; }
  bool update_launch_in_progress() override { return false; }
  bool detection_enabled() override { return true; }
  bool detection_allowed() override { return true; }
  bool capture_busy() override { return true; }
  bool account_boundary_busy() override { return true; }
  bool content_blocked() override { return true; }
  void show_main_window() override {}
  bool recording() override { return false; }
  void refresh_capture_status_caption() override {}
  void start_capture_for_call(const std::string&) override {}
};

class SilentPrompt final : public ui::CallPrompt {
 public:
  void open(const std::string&, Answered) override {}
  void close() override {}
};

// One timer tick of the window: poll, scan off the GUI thread, result back.
void BM_DetectionPoll(benchmark::State& state) {
  elvarin::bench::bench_application();
  OpenHost host;
  pipeline::DetectionDebouncer debouncer;
  ui::MeetingDetectionController controller(host, std::make_shared<EmptyScanner>(), debouncer, nullptr,
                                            std::make_unique<SilentPrompt>(), true);
  for (auto _ : state) {
    // Blocks in the event loop (no spinning) until the result was taken and
    // the scan's thread released.
    QEventLoop loop;
    bool handled = false;
    const auto done = [&] {
      if (handled && !controller.scan_in_flight()) loop.quit();
    };
    const auto on_handled = QObject::connect(&controller, &ui::MeetingDetectionController::scan_handled, [&] {
      handled = true;
      QMetaObject::invokeMethod(&loop, done, Qt::QueuedConnection);
    });
    controller.poll();
    QThread* thread = controller.scan_thread();
    if (thread != nullptr) {
      QObject::connect(thread, &QObject::destroyed, &loop,
                       [&] { QMetaObject::invokeMethod(&loop, done, Qt::QueuedConnection); });
    }
    loop.exec();
    QObject::disconnect(on_handled);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
// The process's CPU: the scan's thread is part of the cost.
BENCHMARK(BM_DetectionPoll)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// Baseline: the same empty scan and debounce, straight on the GUI thread.
void BM_DetectionScanInline(benchmark::State& state) {
  EmptyScanner scanner;
  pipeline::DetectionDebouncer debouncer;
  for (auto _ : state) benchmark::DoNotOptimize(debouncer.observe(scanner.scan()));
}
BENCHMARK(BM_DetectionScanInline)->Unit(benchmark::kMicrosecond);

}  // namespace
