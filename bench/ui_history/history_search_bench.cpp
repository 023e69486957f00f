// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The History search over 2,000 cached one-hour meetings (600 turns each):
// the GUI thread's time from a keystroke to painted local results (goal:
// under 16 ms), and the first search after the list changed under a query
// (here a change of scope), which must not cost more than a keystroke. The
// baseline is the bare local search over the same meetings, the work a
// keystroke cannot avoid; "time_ratio" is ours over it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QThread>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/paired_ratio.h"
#include "common/rounds.h"
#include "core/search/meeting_search.h"
#include "storage/store_test_support.h"
#include "ui/history/history_view.h"
#include "ui_history/history_bench_providers.h"
#include "window_logic/account_fence.h"

namespace {

using namespace elvarin;
using Clock = std::chrono::steady_clock;

constexpr int kMeetings = 2000;
constexpr int kTurns = 600;  // one turn every 6 s for an hour
constexpr double kGoalMs = 16.0;

QApplication& search_application() {
  if (QApplication* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  static int argc = 1;
  static char name[] = "elvarin_ui_history_bench";
  static char* argv[] = {name, nullptr};
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static auto* app = new QApplication(argc, argv);
  return *app;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A turn of 12 words from a small vocabulary, varied by a cheap hash, so
// every text differs and a common word recurs as in speech.
std::string turn_text(int meeting, int turn) {
  static constexpr const char* kWords[] = {"we",     "should", "review", "the",     "hiring", "plan",   "before",
                                           "friday", "and",    "ship",   "release", "notes",  "with",   "team",
                                           "design", "call",   "agenda", "numbers", "sales",  "quarter"};
  constexpr std::size_t kCount = sizeof(kWords) / sizeof(kWords[0]);
  std::uint32_t h = static_cast<std::uint32_t>(meeting) * 2654435761u ^ static_cast<std::uint32_t>(turn) * 40503u;
  std::string text;
  for (int word = 0; word < 12; ++word) {
    h = h * 1664525u + 1013904223u;
    if (!text.empty()) text += ' ';
    text += kWords[(h >> 16) % kCount];
  }
  return text;
}

std::vector<core::Meeting> corpus() {
  std::vector<core::Meeting> meetings;
  meetings.reserve(kMeetings);
  for (int i = 0; i < kMeetings; ++i) {
    core::Meeting meeting = storage::make_meeting(
        fmt::format("s-{:05}", i), fmt::format("2026-0{}-{:02}T{:02}:00:00Z", 1 + i % 3, 1 + i % 28, i % 24),
        fmt::format("Planning {}", i));
    meeting.transcript.duration = 3600.0;
    meeting.transcript.segments.clear();
    meeting.transcript.segments.reserve(kTurns);
    for (int turn = 0; turn < kTurns; ++turn) {
      meeting.transcript.segments.emplace_back(turn % 2 == 0 ? "S1" : "S2", turn * 6.0, turn * 6.0 + 5.5,
                                               turn_text(i, turn));
    }
    meetings.push_back(std::move(meeting));
  }
  return meetings;
}

const std::vector<core::Meeting>& meetings() {
  static const std::vector<core::Meeting> kMeetingsCorpus = corpus();
  return kMeetingsCorpus;
}

// One view over the stored corpus, loaded once for every benchmark.
ui::history::HistoryView& loaded_view() {
  search_application();
  static storage::StoreFixture fixture;
  static std::shared_ptr<storage::MeetingStore> store = [] {
    fixture.open()->save_many(storage::meetings_from(meetings()));
    return std::shared_ptr<storage::MeetingStore>(fixture.open());
  }();
  static ui::history::HistoryView* view = [] {
    auto* made = new ui::history::HistoryView(store, bench::history_providers());
    made->resize(1000, 800);
    for (QThread* thread : made->findChildren<QThread*>()) thread->wait();
    QCoreApplication::sendPostedEvents();
    return made;
  }();
  return *view;
}

void BM_HistorySearchKeystroke(benchmark::State& state) {
  ui::history::HistoryView& view = loaded_view();
  view.scope_combo()->setCurrentIndex(0);
  double worst = 0.0;
  int keystroke = 0;
  const auto ours = [&] {
    const auto start = Clock::now();
    view.search_field()->setText(keystroke++ % 2 == 0 ? QStringLiteral("budget") : QStringLiteral("budge"));
    view.grab();
    worst = std::max(worst, ms(Clock::now() - start));
  };
  const auto baseline = [&] { benchmark::DoNotOptimize(core::search_meetings(meetings(), "budget", 50)); };
  const Clock::duration spent = bench::measure_paired_ratio(state, ours, baseline);
  state.counters["keystroke_to_paint_ms"] = ms(spent) / static_cast<double>(state.iterations());
  state.counters["worst_ms"] = worst;
  state.counters["goal_met"] = worst < kGoalMs ? 1.0 : 0.0;
}
BENCHMARK(BM_HistorySearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(20));

// With "budget" typed, Flagged (empty here) and back to All Meetings: the
// search that follows the change is the one timed.
void BM_HistorySearchAfterListChange(benchmark::State& state) {
  ui::history::HistoryView& view = loaded_view();
  view.search_field()->setText(QStringLiteral("budget"));
  double worst = 0.0;
  const auto ours = [&] {
    view.scope_combo()->setCurrentIndex(1);
    const auto start = Clock::now();
    view.scope_combo()->setCurrentIndex(0);
    view.grab();
    worst = std::max(worst, ms(Clock::now() - start));
  };
  const auto baseline = [&] { benchmark::DoNotOptimize(core::search_meetings(meetings(), "budget", 50)); };
  const Clock::duration spent = bench::measure_paired_ratio(state, ours, baseline);
  state.counters["change_to_paint_ms"] = ms(spent) / static_cast<double>(state.iterations());
  state.counters["worst_ms"] = worst;
  state.counters["goal_met"] = worst < kGoalMs ? 1.0 : 0.0;
}
BENCHMARK(BM_HistorySearchAfterListChange)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(10));

}  // namespace
