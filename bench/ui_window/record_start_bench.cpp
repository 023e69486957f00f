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

class OpenHost final : public ui::RecordingHost {
 public:
  bool protection_gate_open() override { return true; }
  bool protection_read_only() override { return false; }
  bool content_blocked() override { return false; }
  bool authenticated() override { return true; }
  std::optional<window_logic::AccountBinding> snapshot_account_binding() override {
    return window_logic::AccountBinding{"acct-bench", "https://svc.example"};
  }
  std::optional<std::string> cache_owner_id() override { return "acct-bench"; }
  std::string server_url() override { return "https://svc.example"; }
  void reconcile_error_card_actions() override {}
  ui::AccountActionResult run_account_action(const QString&, ui::AccountAction action, bool) override {
    ui::AccountActionResult result;
    result.completed = true;
    result.outcome.value = action({});
    return result;
  }
  // The rest answer as a quiet window would.
  bool shutdown_in_progress() override { return false; }
  bool update_launch_in_progress() override { return false; }
  bool account_action_in_flight() override { return false; }
  std::string busy_reason_text() override { return {}; }
  void refresh_access_gate() override {}
  bool show_login_dialog() override { return false; }
  bool participant_notification_forced() override { return false; }
  bool confirm_participants_notified() override { return false; }
  void sync_auth_state() override {}
  std::uint64_t protection_generation() override { return 0; }
  bool cache_boundary_pending() override { return false; }
  const void* client_identity() override { return nullptr; }
  std::function<std::optional<api::BillingState>()> billing_reader() override { return {}; }
  void show_record_page() override {}
  bool processing_in_flight() override { return false; }
  bool steps_bound() override { return false; }
  void unbind_steps() override {}
  // No processing: the stopped journal stays for recovery in the scratch folder.
  bool begin_processing(ui::RecordingHandOff) override { return false; }
  void start_live_transcription(audio::AudioCapturer&, const std::string&) override {}
  void stop_live_transcription() override {}
  void render_live_dialog() override {}
  void mark_live_clock_unreliable() override {}
  void retain_busy_recording(std::shared_ptr<audio::RecordingJournalSession>) override {}
  void schedule_recovery_offer(int) override {}
  void show_toast(const std::string&, int) override {}
  void set_tray_record_text(const std::string&) override {}
  void schedule_sync() override {}
  ui::RecordingOverlay* overlay() override { return nullptr; }
};

class NullTimer final : public ui::WindowTimer {
 public:
  void start() override {}
  void stop() override {}
  bool active() const override { return false; }
  std::chrono::milliseconds interval() const override { return std::chrono::milliseconds(100); }
};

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
  OpenHost host;
  NullTimer level;
  NullTimer clock;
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
