// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The start latency a person feels: from the Record action (the recording
// controller's start, as the window calls it) to the first journal record
// written, with the platform's real capturer against the sound server the
// environment names. Registered only when a PulseAudio server answers on
// its socket, so a machine without one runs the other benchmarks cleanly.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "audio/capture/audio_capturer.h"
#include "audio/journal/recording_journal_manager.h"
#include "audio/journal/recording_journal_session.h"
#include "common/scratch_dir.h"
#include "security/in_memory_vault.h"
#include "ui/record/record_page.h"
#include "ui/window/recording/recording_controller.h"
#include "ui_window/bench_application.h"
#include "ui_window/open_recording_host.h"

namespace {

using namespace elvarin;
using Clock = std::chrono::steady_clock;

// The socket libpulse would dial first, or none for a TCP server (which is
// tried as it is).
std::optional<std::string> pulse_socket() {
  if (const char* server = std::getenv("PULSE_SERVER"); server != nullptr && *server != '\0') {
    const std::string text(server);
    if (text.rfind("unix:", 0) == 0) return text.substr(5);
    if (text.front() == '/') return text;
    return std::nullopt;
  }
  if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH"); runtime != nullptr && *runtime != '\0') {
    return std::string(runtime) + "/native";
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    return std::string(runtime) + "/pulse/native";
  }
  return std::string();
}

bool sound_server_reachable() {
  const std::optional<std::string> path = pulse_socket();
  if (!path) return true;
  if (path->empty() || path->size() >= sizeof(sockaddr_un::sun_path)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path->c_str(), path->size() + 1);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Pumps the GUI loop until `done` or about ten seconds passed.
template <class Done>
bool pump_until(Done done) {
  const auto limit = Clock::now() + std::chrono::seconds(10);
  while (!done() && Clock::now() < limit) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    QTest::qSleep(1);
  }
  return done();
}

// Each iteration: Record, then wait for the first microphone record in the
// journal; the Stop and its seal run outside the timing. The first
// iteration also makes the window's capturer (the host query), as the
// first Record of a session does: it is reported on its own.
void BM_RecordToFirstJournalRecord(benchmark::State& state) {
  elvarin::bench::bench_application();
  bench::ScratchDir scratch;
  security::InMemoryVault vault;
  audio::JournalManagerOptions options;
  options.minimum_free_bytes = 0;
  auto journals = std::make_shared<audio::RecordingJournalManager>(scratch.path(), vault, options);
  ui::RecordPage page;
  elvarin::bench::OpenRecordingHost host;
  elvarin::bench::NullTimer level;
  elvarin::bench::NullTimer clock;
  ui::RecordingServices services;
  services.page = &page;
  services.journals = journals;
  services.data_folder = scratch.path();
  services.level_timer = &level;
  services.clock_timer = &clock;
  ui::RecordingController controller(host, std::move(services));

  double first_ms = -1.0;
  double worst_ms = 0.0;
  for (auto _ : state) {
    const auto pressed = Clock::now();
    controller.start_capture();
    if (!controller.recording()) {
      state.SkipWithError("the recording did not start");
      break;
    }
    const auto journal = controller.active_journal();
    if (!pump_until([&] { return journal->mic()->length() > 0; })) {
      state.SkipWithError("no journal record within ten seconds");
      break;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
    if (first_ms < 0.0) first_ms = ms;
    worst_ms = std::max(worst_ms, ms);
    state.SetIterationTime(ms / 1000.0);

    bool settled = false;
    const auto connection = QObject::connect(&controller, &ui::RecordingController::stop_settled, &controller,
                                             [&settled] { settled = true; });
    controller.stop_capture();
    const bool stopped = pump_until([&] { return settled && !controller.worker_busy(); });
    QObject::disconnect(connection);
    if (!stopped) {
      state.SkipWithError("the stop did not settle");
      break;
    }
  }
  state.counters["first_start_ms"] = first_ms;
  state.counters["worst_ms"] = worst_ms;
  if (controller.capturer() != nullptr) {
    state.SetLabel(std::string(controller.capturer()->source_kind()));
  }
}

[[maybe_unused]] const bool registered = [] {
  if (!sound_server_reachable()) {
    std::fprintf(stderr, "BM_RecordToFirstJournalRecord skipped: no sound server reachable\n");
    return false;
  }
  benchmark::RegisterBenchmark("BM_RecordToFirstJournalRecord", BM_RecordToFirstJournalRecord)
      ->UseManualTime()
      ->Iterations(10)
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
