// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The History page over a 5,000-meeting encrypted store: the time from
// refresh to painted cards, and the GUI thread's share of it (goal: the list
// is read on a worker and the GUI thread spends under 50 ms building one
// page of 100 cards). The baseline is the store's own list() on this thread,
// the read the page cannot avoid; "time_ratio" is refresh-to-paint over it.
// BM_HistoryScroll pages down through all 5,000, pressing "Show More" at
// each end of the list, and reports the p99 of those GUI turns (goal: one
// frame, 16 ms).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "common/gui_turns.h"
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

// Fewer in a run-once pass, where only running to the end counts.
const int kMeetings = elvarin::bench::sized(5000, 150);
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
      core::Notes notes;
      notes.summary = fmt::format(
          "The team went through the plan for week {} and agreed to ship the release notes before Friday; "
          "sales asked for the quarter's numbers and design will review the agenda with the hiring lead.",
          i % 52);
      meeting.notes = std::move(notes);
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
  bench::GuiTurns turns;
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
    turns.add_ms(ms(gui));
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
  turns.report(state, "frame_");
}
BENCHMARK(BM_HistoryFirstPage)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(5));

// Every turn is one page step of the scroll bar, or "Show More" once the
// list's end is reached, with the events it posts and the paint after it.
void BM_HistoryScroll(benchmark::State& state) {
  application();
  static SeededStore seeded;
  bench::GuiTurns turns;
  for (auto _ : state) {
    ui::history::HistoryView view(seeded.store, providers());
    view.resize(1000, 800);
    view.show();
    for (QThread* thread : view.findChildren<QThread*>()) thread->wait();
    QCoreApplication::sendPostedEvents();
    view.repaint();
    QScrollBar* bar = view.list()->verticalScrollBar();
    const auto start = Clock::now();
    // Bounded: 50 pages of 100 cards, each a few screens long.
    for (int step = 0; step < 20 * kMeetings && view.history_card_count() < kMeetings; ++step) {
      turns.time([&] {
        if (bar->value() < bar->maximum()) {
          bar->setValue(bar->value() + bar->pageStep());
        } else {
          view.show_more_button()->click();
        }
        QCoreApplication::sendPostedEvents();
        view.repaint();
      });
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (view.history_card_count() != kMeetings) state.SkipWithError("the list did not reach its end");
  }
  turns.report(state);
}
BENCHMARK(BM_HistoryScroll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// "Show More" alone, from the first page to all 5,000 cards: each press a
// turn, as the list grows.
void BM_HistoryShowMore(benchmark::State& state) {
  application();
  static SeededStore seeded;
  bench::GuiTurns turns;
  for (auto _ : state) {
    ui::history::HistoryView view(seeded.store, providers());
    view.resize(1000, 800);
    view.show();
    for (QThread* thread : view.findChildren<QThread*>()) thread->wait();
    QCoreApplication::sendPostedEvents();
    view.repaint();
    const auto start = Clock::now();
    for (int press = 0; press < kMeetings && view.history_card_count() < kMeetings; ++press) {
      turns.time([&] {
        view.show_more_button()->click();
        QCoreApplication::sendPostedEvents();
        view.repaint();
      });
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  turns.report(state);
}
BENCHMARK(BM_HistoryShowMore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
