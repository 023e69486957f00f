// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The History search over 2,000 cached meetings: the GUI thread's time from
// a keystroke to painted local results (goal: under 16 ms). The baseline is
// the bare local search over the same meetings, the work a keystroke cannot
// avoid; "time_ratio" is keystroke-to-paint over it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QApplication>
#include <QLineEdit>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "common/paired_ratio.h"
#include "core/search/meeting_search.h"
#include "storage/store_test_support.h"
#include "ui/history/history_view.h"

namespace {

using namespace elvarin;
using Clock = std::chrono::steady_clock;

constexpr int kMeetings = 2000;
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

std::vector<core::Meeting> corpus() {
  std::vector<core::Meeting> meetings;
  for (int i = 0; i < kMeetings; ++i) {
    core::Meeting meeting = storage::make_meeting(
        fmt::format("s-{:05}", i), fmt::format("2026-0{}-{:02}T{:02}:00:00Z", 1 + i % 3, 1 + i % 28, i % 24),
        fmt::format("Planning {}", i));
    for (int line = 0; line < 20; ++line) {
      meeting.transcript.segments.emplace_back("S1", line * 5.0, line * 5.0 + 4.0,
                                               fmt::format("Line {} of meeting {} about hiring", line, i));
    }
    meetings.push_back(std::move(meeting));
  }
  return meetings;
}

void BM_HistorySearchKeystroke(benchmark::State& state) {
  search_application();
  static const std::vector<core::Meeting> meetings = corpus();
  static storage::StoreFixture fixture;
  static std::shared_ptr<storage::MeetingStore> store = [] {
    fixture.open()->save_many(storage::meetings_from(meetings));
    return std::shared_ptr<storage::MeetingStore>(fixture.open());
  }();
  ui::history::HistoryProviders p;
  p.acceptance_context = [] {
    return ui::history::AcceptanceContext(
        window_logic::AccountBinding{"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", "https://api.elvarin.example"});
  };
  p.read_only = [] { return false; };
  auto view = std::make_unique<ui::history::HistoryView>(store, std::move(p));
  view->resize(1000, 800);
  for (QThread* thread : view->findChildren<QThread*>()) thread->wait();
  QCoreApplication::sendPostedEvents();

  double worst = 0.0;
  int keystroke = 0;
  const auto ours = [&] {
    const auto start = Clock::now();
    view->search_field()->setText(keystroke++ % 2 == 0 ? QStringLiteral("budget") : QStringLiteral("budge"));
    view->grab();
    worst = std::max(worst, ms(Clock::now() - start));
  };
  const auto baseline = [&] { benchmark::DoNotOptimize(core::search_meetings(meetings, "budget", 50)); };
  const Clock::duration spent = bench::measure_paired_ratio(state, ours, baseline);
  state.counters["keystroke_to_paint_ms"] = ms(spent) / static_cast<double>(state.iterations());
  state.counters["worst_ms"] = worst;
  state.counters["goal_met"] = worst < kGoalMs ? 1.0 : 0.0;
  view->shutdown();
  view.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_HistorySearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
