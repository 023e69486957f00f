// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The History page over a 5,000-meeting encrypted store: the time from
// refresh to painted cards, and the GUI thread's share of it (goal: the list
// is read on a worker and the GUI thread spends under 50 ms building one
// page of 100 cards). The baseline is the store's own list() on this thread,
// the read the page cannot avoid; "time_ratio" is refresh-to-paint over it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QApplication>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "common/paired_ratio.h"
#include "common/rounds.h"
#include "storage/store_test_support.h"
#include "ui/history/history_view.h"
#include "ui_history/history_bench_providers.h"
#include "window_logic/account_fence.h"

// Fontconfig keeps its cache for the life of the process once Qt loads the
// first font; only that library's allocations are excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using namespace elvarin;
using Clock = std::chrono::steady_clock;

constexpr int kMeetings = 5000;
constexpr double kGuiGoalMs = 50.0;

QApplication& application() {
  static int argc = 1;
  static char name[] = "elvarin_ui_history_bench";
  static char* argv[] = {name, nullptr};
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static auto* app = new QApplication(argc, argv);
  return *app;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct SeededStore {
  SeededStore() {
    auto writer = fixture.open();
    std::vector<core::Meeting> meetings;
    for (int i = 0; i < kMeetings; ++i) {
      core::Meeting meeting = storage::make_meeting(
          fmt::format("m-{:05}", i), fmt::format("2026-0{}-{:02}T{:02}:00:00Z", 1 + i % 3, 1 + i % 28, i % 24),
          fmt::format("Weekly sync {}", i));
      meeting.flagged = i % 7 == 0;
      meetings.push_back(std::move(meeting));
    }
    writer->save_many(storage::meetings_from(meetings));
    store = fixture.open();
  }
  storage::StoreFixture fixture;
  std::shared_ptr<storage::MeetingStore> store;
};

ui::history::HistoryProviders providers() { return bench::history_providers(); }

void BM_HistoryFirstPage(benchmark::State& state) {
  application();
  static SeededStore seeded;
  double worst_gui_ms = 0.0;
  Clock::duration gui_total{};
  Clock::duration total{};
  const auto ours = [&] {
    const auto start = Clock::now();
    // Construction runs the first refresh: the part the GUI thread spends
    // before the read is handed to the worker.
    auto view = std::make_unique<ui::history::HistoryView>(seeded.store, providers());
    view->resize(1000, 800);
    Clock::duration gui = Clock::now() - start;
    for (QThread* thread : view->findChildren<QThread*>()) thread->wait();
    const auto accept = Clock::now();
    QCoreApplication::sendPostedEvents();
    view->grab();  // paints the first page
    gui += Clock::now() - accept;
    total += Clock::now() - start;
    gui_total += gui;
    worst_gui_ms = std::max(worst_gui_ms, ms(gui));
    if (view->history_card_count() != 100) state.SkipWithError("the first page is not 100 cards");
    view.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  const auto baseline = [&] { benchmark::DoNotOptimize(seeded.store->list()); };
  bench::measure_paired_ratio(state, ours, baseline);
  const auto n = static_cast<double>(state.iterations());
  state.counters["refresh_to_paint_ms"] = ms(total) / n;
  state.counters["gui_thread_ms"] = ms(gui_total) / n;
  state.counters["gui_share"] = ms(gui_total) / ms(total);
  state.counters["worst_gui_ms"] = worst_gui_ms;
  state.counters["gui_goal_met"] = worst_gui_ms < kGuiGoalMs ? 1.0 : 0.0;
}
BENCHMARK(BM_HistoryFirstPage)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(5));

}  // namespace
