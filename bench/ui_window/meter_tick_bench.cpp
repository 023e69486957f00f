// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The GUI thread's time per meter tick of a running recording: the
// recording controller's level read, both meters and the repaint they
// cause on a shown record page (goal: under 2 ms). Every tenth tick also
// runs the clock tick with its health and safety checks, as the 100 ms and
// 250 ms timers interleave in the window.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "audio/capture/audio_capturer.h"
#include "audio/journal/recording_journal_manager.h"
#include "common/rounds.h"
#include "common/scratch_dir.h"
#include "security/in_memory_vault.h"
#include "ui/record/record_page.h"
#include "ui/window/recording/recording_controller.h"
#include "ui_window/bench_application.h"
#include "ui_window/open_recording_host.h"

namespace {

using namespace elvarin;
using Clock = std::chrono::steady_clock;

// Levels that move every read, as speech does; no device.
class SteadyCapturer final : public audio::AudioCapturer {
 public:
  SteadyCapturer() : AudioCapturer(audio::TARGET_RATE, audio::MAX_RECORDING_SECONDS) {}
  void start() override { running_.store(true); }
  void stop() override { running_.store(false); }
  audio::CaptureLevels levels() const override {
    ++reads_;
    return {0.05 + 0.04 * static_cast<double>(reads_ % 7) / 7.0, 0.02 + 0.03 * static_cast<double>(reads_ % 5) / 5.0};
  }
  std::optional<std::string> interruption_reason() override { return storage_interruption(); }

 private:
  mutable long reads_ = 0;
};

void BM_MeterTick(benchmark::State& state) {
  elvarin::bench::bench_application();
  bench::ScratchDir scratch;
  security::InMemoryVault vault;
  audio::JournalManagerOptions options;
  options.minimum_free_bytes = 0;
  auto journals = std::make_shared<audio::RecordingJournalManager>(scratch.path(), vault, options);
  ui::RecordPage page;
  page.resize(900, 800);
  page.show();
  (void)QTest::qWaitForWindowExposed(&page);
  elvarin::bench::OpenRecordingHost host;
  elvarin::bench::NullTimer level;
  elvarin::bench::NullTimer clock;
  double captured = 1.0;
  ui::RecordingServices services;
  services.page = &page;
  services.journals = journals;
  services.data_folder = scratch.path();
  services.make_capturer = [] { return std::make_unique<SteadyCapturer>(); };
  services.level_timer = &level;
  services.clock_timer = &clock;
  services.captured_seconds = [&captured](audio::AudioCapturer&) { return captured; };
  ui::RecordingController controller(host, std::move(services));
  controller.start_capture();
  if (!controller.recording()) {
    state.SkipWithError("the recording did not start");
    return;
  }

  double worst_ms = 0.0;
  long ticks = 0;
  for (auto _ : state) {
    const auto started = Clock::now();
    controller.poll_levels();
    if (++ticks % 10 == 0) {
      captured += 1.0;
      controller.tick_clock();
    }
    QApplication::processEvents();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    worst_ms = std::max(worst_ms, ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["worst_tick_ms"] = worst_ms;
  state.counters["goal_ms"] = 2;
  controller.stop_capture();
  for (int i = 0; i < 2000 && controller.worker_busy(); ++i) QTest::qWait(5);
}
BENCHMARK(BM_MeterTick)->UseManualTime()->Iterations(elvarin::bench::rounds(2000))->Unit(benchmark::kMicrosecond);

}  // namespace
