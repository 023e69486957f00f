// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The transcript pane showing a 2,000-turn meeting: time from set_meeting to
// the painted pane on the GUI thread (goal: under 100 ms), against the same
// texts as bare word-wrapped labels in one column, built and painted alike.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/random_text.h"
#include "common/rounds.h"
#include "core/meeting.h"
#include "ui/meeting/transcript_view.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTurns = 2000;
constexpr double kGoalMs = 100.0;

QApplication& application() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  static int argc = 1;
  static char name[] = "elvarin_ui_meeting_bench";
  static char* argv[] = {name, nullptr};
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static auto* app = new QApplication(argc, argv);
  return *app;
}

elvarin::core::Meeting long_meeting() {
  static constexpr std::array<std::string_view, 16> kWords = {
      "budget", "launch",  "review", "customer", "timeline", "agreed", "next", "week",
      "design", "numbers", "risk",   "owner",    "draft",    "ship",   "call", "notes"};
  std::mt19937 rng(20260305);
  elvarin::core::Meeting meeting;
  meeting.id = "bench";
  for (int i = 0; i < kTurns; ++i) {
    const std::string speaker = i % 3 == 0 ? "You" : "Remote " + std::to_string(i % 3);
    meeting.transcript.segments.emplace_back(speaker, i * 4.0, i * 4.0 + 3.5,
                                             elvarin::bench::random_words(rng, kWords, 4, 30));
  }
  return meeting;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What the event loop would do before the next paint: layout requests,
// polish and the deferred deletion of the previous rows.
void settle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_TranscriptSetMeeting(benchmark::State& state) {
  application();
  elvarin::core::Meeting meeting = long_meeting();
  elvarin::ui::meeting::TranscriptView view([] { return false; });
  view.resize(900, 700);
  view.show();
  settle();
  double worst_ms = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    view.set_meeting(&meeting);
    QCoreApplication::sendPostedEvents();
    view.repaint();
    const double elapsed = ms_since(start);
    worst_ms = std::max(worst_ms, elapsed);
    state.SetIterationTime(elapsed / 1000.0);
    view.set_meeting(nullptr);
    settle();
  }
  state.counters["worst_ms"] = worst_ms;
  state.counters["goal_ms"] = kGoalMs;
}
BENCHMARK(BM_TranscriptSetMeeting)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(elvarin::bench::rounds(10));

// Paging from the top of the 2,000 turns to the end, as a reader scrolls:
// each page builds the rows coming into view. Reports the slowest page.
void BM_TranscriptPageThrough(benchmark::State& state) {
  application();
  elvarin::core::Meeting meeting = long_meeting();
  elvarin::ui::meeting::TranscriptView view([] { return false; });
  view.resize(900, 700);
  view.show();
  settle();
  double worst_page_ms = 0.0;
  for (auto _ : state) {
    view.set_meeting(&meeting);
    settle();
    view.repaint();
    QScrollBar* bar = view.scroll_area()->verticalScrollBar();
    const auto start = Clock::now();
    // Bounded: the range only grows as estimates turn into measured rows.
    for (int page = 0; page < 4 * kTurns && bar->value() < bar->maximum(); ++page) {
      const auto page_start = Clock::now();
      bar->setValue(bar->value() + bar->pageStep());
      QCoreApplication::sendPostedEvents();
      view.repaint();
      worst_page_ms = std::max(worst_page_ms, ms_since(page_start));
    }
    state.SetIterationTime(ms_since(start) / 1000.0);
    view.set_meeting(nullptr);
    settle();
  }
  state.counters["worst_page_ms"] = worst_page_ms;
}
BENCHMARK(BM_TranscriptPageThrough)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(elvarin::bench::rounds(3));

void BM_BareLabelColumn(benchmark::State& state) {
  application();
  const elvarin::core::Meeting meeting = long_meeting();
  QScrollArea area;
  area.setWidgetResizable(true);
  area.resize(900, 700);
  area.show();
  settle();
  for (auto _ : state) {
    const auto start = Clock::now();
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    for (const auto& segment : meeting.transcript.segments) {
      auto* label = new QLabel(QString::fromStdString(segment.text), column);
      label->setTextFormat(Qt::PlainText);
      label->setWordWrap(true);
      layout->addWidget(label);
    }
    area.setWidget(column);
    QCoreApplication::sendPostedEvents();
    area.repaint();
    state.SetIterationTime(ms_since(start) / 1000.0);
    delete area.takeWidget();
    settle();
  }
}
BENCHMARK(BM_BareLabelColumn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(10));

}  // namespace
