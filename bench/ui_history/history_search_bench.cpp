// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The History search over 2,000 cached one-hour meetings (600 turns each):
// the GUI thread's time from a keystroke to painted local results (goal:
// under 16 ms), and the first search after the list changed under a query
// (here a change of scope), which must not cost more than a keystroke. The
// baseline is the bare local search over the same meetings, the work a
// keystroke cannot avoid; "time_ratio" is ours over it. BM_HistoryViewHeap
// reports what the loaded view holds per meeting against the meeting's own
// text (goal: one copy of every transcript).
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

#include "common/gui_turns.h"
#include "common/heap_peak.h"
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

// Fewer in a run-once pass, where only running to the end counts.
const int kMeetings = elvarin::bench::sized(2000, 40);
constexpr int kTurns = 600;  // one turn every 6 s for an hour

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
    core::Notes notes;
    notes.summary =
        "The team reviewed the hiring plan and the release notes, agreed to ship before Friday, "
        "and asked sales for the quarter's numbers ahead of the design call next week.";
    for (int k = 0; k < 5; ++k) notes.key_points.push_back(turn_text(i, 10000 + k));
    notes.decisions = {turn_text(i, 20000), turn_text(i, 20001)};
    meeting.notes = std::move(notes);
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

const std::shared_ptr<storage::MeetingStore>& stored_corpus() {
  search_application();
  static storage::StoreFixture fixture;
  static std::shared_ptr<storage::MeetingStore> store = [] {
    fixture.open()->save_many(storage::meetings_from(meetings()));
    return std::shared_ptr<storage::MeetingStore>(fixture.open());
  }();
  return store;
}

std::unique_ptr<ui::history::HistoryView> load_view() {
  auto made = std::make_unique<ui::history::HistoryView>(stored_corpus(), bench::history_providers());
  made->resize(1000, 800);
  for (QThread* thread : made->findChildren<QThread*>()) thread->wait();
  QCoreApplication::sendPostedEvents();
  return made;
}

// One view over the stored corpus, loaded once for the search benchmarks.
ui::history::HistoryView& loaded_view() {
  static ui::history::HistoryView* view = load_view().release();
  return *view;
}

// Arg 0 searches as the page does (a large scope on a worker); arg 1 holds
// every search on the GUI thread, as the page did before, for comparison.
void search_where(ui::history::HistoryView& view, const benchmark::State& state) {
  view.set_inline_search_turns(state.range(0) == 1 ? SIZE_MAX : ui::history::HistoryView::kInlineSearchTurns);
}

// One input as the person gives it, then every later turn up to the painted
// answer: the worker is waited for off the clock, and the turn that takes
// its answer and paints is timed like the first. Answers input-to-answer.
template <class Input>
double drive(ui::history::HistoryView& view, bench::GuiTurns& turns, Input&& input) {
  const auto start = Clock::now();
  turns.time([&] {
    input();
    view.grab();
  });
  while (view.local_search_in_flight()) {
    for (QThread* thread : view.findChildren<QThread*>()) thread->wait();
    turns.time([&] {
      QCoreApplication::sendPostedEvents();
      view.grab();
    });
  }
  return ms(Clock::now() - start);
}

void BM_HistorySearchKeystroke(benchmark::State& state) {
  ui::history::HistoryView& view = loaded_view();
  search_where(view, state);
  view.search_field()->clear();
  view.scope_combo()->setCurrentIndex(0);
  double worst = 0.0;
  double latency = 0.0;
  int keystroke = 0;
  bench::GuiTurns turns;
  const auto ours = [&] {
    const double answered = drive(view, turns, [&] {
      view.search_field()->setText(keystroke++ % 2 == 0 ? QStringLiteral("budget") : QStringLiteral("budge"));
    });
    worst = std::max(worst, answered);
    latency += answered;
  };
  const auto baseline = [&] { benchmark::DoNotOptimize(core::search_meetings(meetings(), "budget", 50)); };
  bench::measure_paired_ratio(state, ours, baseline);
  state.counters["keystroke_to_paint_ms"] = latency / static_cast<double>(state.iterations());
  state.counters["worst_ms"] = worst;
  turns.report(state, "frame_");
}
BENCHMARK(BM_HistorySearchKeystroke)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(elvarin::bench::rounds(20));

// With "budget" typed, Flagged (empty here) and back to All Meetings: the
// search that follows the change is the one timed.
void BM_HistorySearchAfterListChange(benchmark::State& state) {
  ui::history::HistoryView& view = loaded_view();
  search_where(view, state);
  bench::GuiTurns warmup;
  drive(view, warmup, [&] { view.search_field()->setText(QStringLiteral("budget")); });
  double worst = 0.0;
  double latency = 0.0;
  bench::GuiTurns turns;
  const auto ours = [&] {
    bench::GuiTurns untimed;
    drive(view, untimed, [&] { view.scope_combo()->setCurrentIndex(1); });
    const double answered = drive(view, turns, [&] { view.scope_combo()->setCurrentIndex(0); });
    worst = std::max(worst, answered);
    latency += answered;
  };
  const auto baseline = [&] { benchmark::DoNotOptimize(core::search_meetings(meetings(), "budget", 50)); };
  bench::measure_paired_ratio(state, ours, baseline);
  state.counters["change_to_paint_ms"] = latency / static_cast<double>(state.iterations());
  state.counters["worst_ms"] = worst;
  turns.report(state, "frame_");
}
BENCHMARK(BM_HistorySearchAfterListChange)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(elvarin::bench::rounds(10));

// The heap a loaded view holds (the cached list, its cards and whatever the
// search keeps), and its peak while loading, per meeting, against the text
// of one meeting (title, notes, turns and speaker labels) and against the
// list the store answers held alone (its floor: one copy of every meeting).
// held_over_list near 1 means one copy; two copies would read 2.
std::size_t text_bytes(const core::Meeting& meeting) {
  std::size_t bytes = meeting.title.size();
  if (meeting.notes) {
    bytes += meeting.notes->summary.size();
    for (const std::string& point : meeting.notes->key_points) bytes += point.size();
    for (const std::string& decision : meeting.notes->decisions) bytes += decision.size();
  }
  for (const core::Segment& segment : meeting.transcript.segments)
    bytes += segment.text.size() + segment.speaker.size();
  return bytes;
}

void BM_HistoryViewHeap(benchmark::State& state) {
  stored_corpus();
  if (!bench::HeapPeak::counting()) state.SkipWithError("the counting operator new is not linked");
  double held = 0.0;
  double peak = 0.0;
  for (auto _ : state) {
    std::unique_ptr<ui::history::HistoryView> view;
    {
      bench::HeapPeak heap;
      view = load_view();
      bench::GuiTurns untimed;
      drive(*view, untimed, [&] { view->search_field()->setText(QStringLiteral("budget")); });
      held = heap.held_bytes();
      peak = heap.bytes();
    }
    view.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The floor: the list the store answers, held alone.
  double list_held = 0.0;
  {
    bench::HeapPeak heap;
    const std::vector<core::Meeting> listed = stored_corpus()->list();
    list_held = heap.held_bytes();
  }
  std::size_t text = 0;
  for (const core::Meeting& meeting : meetings()) text += text_bytes(meeting);
  const double per_text = static_cast<double>(text) / kMeetings;
  state.counters["held_KiB_per_meeting"] = held / kMeetings / 1024.0;
  state.counters["peak_KiB_per_meeting"] = peak / kMeetings / 1024.0;
  state.counters["text_KiB_per_meeting"] = per_text / 1024.0;
  state.counters["held_over_text"] = held / kMeetings / per_text;
  state.counters["list_KiB_per_meeting"] = list_held / kMeetings / 1024.0;
  state.counters["held_over_list"] = held / list_held;
}
BENCHMARK(BM_HistoryViewHeap)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
