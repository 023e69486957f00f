// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The main window's start over a store of 1,000 meetings with a vault that
// answers each call in 50 ms (arg 50) or at once (arg 0): the time from the
// start of construction to the first shown page (goal: within 1 s), and the
// longest single stall of the GUI thread, construction included, over the
// first second after it, with its p99 over the rounds (goal: one frame,
// 16 ms), and the most vault reads the GUI thread made in a round. The
// reads placed there: the stored token pair and the policy marker while the
// window is built (each decides the first page), and the first sync's
// device-credential check at 250 ms, as no session is stored.
// BM_WindowPageFirstShow times the GUI turn of each later page's first
// show (History, Settings, the meeting page, Create Note Style), the page
// built and painted, against the same goal.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/owner_verification/owner_verifier_factory.h"
#include "app/ui/message_boxes.h"
#include "common/gui_turns.h"
#include "common/rounds.h"
#include "common/scratch_dir.h"
#include "core/meeting.h"
#include "security/in_memory_vault.h"
#include "storage/encrypted_meeting_store.h"
#include "ui/history/history_view.h"
#include "ui/window/main_window.h"
#include "ui/window/protection/window_protection_host.h"
#include "ui_kit/mutation_queue.h"
#include "ui_window/bench_application.h"

namespace {

using namespace elvarin;
using Clock = std::chrono::steady_clock;

// Every call takes `delay` once the store is filled; reads on the thread
// that filled it (the GUI thread) are counted.
class SlowVault final : public security::KeyVault {
 public:
  std::optional<security::SecureBytes> get_secret(std::string_view name) override {
    if (std::this_thread::get_id() == owner_) gui_reads.fetch_add(1);
    wait();
    return inner_.get_secret(name);
  }
  void set_secret(std::string_view name, std::string_view value) override {
    wait();
    inner_.set_secret(name, value);
  }
  void delete_secret(std::string_view name) override {
    wait();
    inner_.delete_secret(name);
  }
  std::atomic<bool> slow{false};
  std::atomic<int> gui_reads{0};

 private:
  const std::thread::id owner_ = std::this_thread::get_id();
  void wait() const {
    if (slow.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  security::InMemoryVault inner_;
};

core::Meeting meeting(int index) {
  core::Meeting m;
  char id[40];
  std::snprintf(id, sizeof id, "018f0000-0000-7000-8000-%012d", index);
  m.id = id;
  m.title = "Weekly planning " + std::to_string(index);
  m.started_at = "2026-03-01T10:00:00Z";
  m.ended_at = "2026-03-01T11:00:00Z";
  m.source = "microphone";
  m.notes_mode = "cloud";
  m.transcript.language = "en";
  m.transcript.duration = 60.0;
  m.transcript.segments.emplace_back("You", 0.0, 4.5, "Let us review the budget and the hiring plan");
  return m;
}

// The store, the vault and the configuration every round starts over.
struct StartFixture {
  StartFixture() {
    config.data_dir = (scratch.path() / "data").string();
    std::filesystem::create_directories(config.data_dir);
    config.server_url = "https://api.example.test";
    config.cache_owner_id = "user-1";
    store = std::make_shared<storage::EncryptedMeetingStore>(*vault, config.data_dir);
    for (int i = 0; i < 1000; ++i) store->save(meeting(i));
  }
  std::unique_ptr<ui::MainWindow> make_window() {
    context = std::make_unique<app::WindowContext>(app::WindowContext{config, vault, store, policy, boxes, QIcon()});
    ui::MainWindowOptions options;
    options.tray_available = false;
    options.save_config = [](const core::AppConfig&) {};
    options.session_lock_factory = [] { return std::make_unique<app::NullSessionLockSource>(); };
    // The gates the program composes.
    options.gates = ui::make_window_protection_host();
    options.owner_verifier = app::owner_verifier_for_this_platform();
    return std::make_unique<ui::MainWindow>(*context, std::move(options));
  }
  elvarin::bench::ScratchDir scratch;
  std::shared_ptr<SlowVault> vault = std::make_shared<SlowVault>();
  core::AppConfig config;
  std::shared_ptr<storage::EncryptedMeetingStore> store;
  elvarin::bench::SilentBoxes boxes;
  core::Policy policy;
  std::unique_ptr<app::WindowContext> context;
};

void BM_WindowConstruction(benchmark::State& state) {
  (void)elvarin::bench::bench_application();
  StartFixture fixture;
  SlowVault* vault = fixture.vault.get();
  vault->slow = state.range(0) > 0;

  double first_page_ms = 0;
  double longest_stall_ms = 0;
  elvarin::bench::GuiTurns stalls;
  int gui_reads = 0;
  for (auto _ : state) {
    vault->gui_reads = 0;
    const auto started = Clock::now();
    auto window = fixture.make_window();
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    const auto shown = Clock::now();
    // Gaps between 1 ms ticks over the next second are the GUI thread's stalls.
    double stall = std::chrono::duration<double, std::milli>(shown - started).count();
    auto last = Clock::now();
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const auto now = Clock::now();
      stall = std::max(stall, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
    });
    ticker.start();
    QTest::qWait(1000);
    ticker.stop();
    gui_reads = std::max(gui_reads, vault->gui_reads.load());
    first_page_ms = std::chrono::duration<double, std::milli>(shown - started).count();
    longest_stall_ms = std::max(longest_stall_ms, stall);
    stalls.add_ms(stall);
    state.SetIterationTime(std::chrono::duration<double>(shown - started).count());
    window.reset();
  }
  state.counters["first_page_ms"] = first_page_ms;
  state.counters["longest_stall_ms"] = longest_stall_ms;
  state.counters["first_page_goal_ms"] = 1000;
  // Construction and the second after it: the most of any round.
  state.counters["gui_vault_reads"] = gui_reads;
  stalls.report(state, "stall_");
}
BENCHMARK(BM_WindowConstruction)
    ->Arg(50)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(elvarin::bench::rounds(5))
    ->Unit(benchmark::kMillisecond);

// One round: a fresh window settles on its first page, then the page in
// the arg is shown for the first time; the timed turn is the show, the
// events it posts and the paint.
void BM_WindowPageFirstShow(benchmark::State& state) {
  (void)elvarin::bench::bench_application();
  StartFixture fixture;
  const int page = static_cast<int>(state.range(0));
  elvarin::bench::GuiTurns turns;
  for (auto _ : state) {
    state.PauseTiming();
    auto window = fixture.make_window();
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    QTest::qWait(200);
    state.ResumeTiming();
    const auto start = Clock::now();
    turns.time([&] {
      if (page == ui::MainWindow::kPageMeeting) {
        window->open_meeting(meeting(1));
      } else {
        window->show_page(page);
      }
      QCoreApplication::sendPostedEvents();
      window->repaint();
    });
    // History reads on a worker: the turn that takes its answer and paints
    // the first cards counts too (the worker is waited for off the clock).
    if (page == ui::MainWindow::kPageHistory) {
      ui::history::HistoryView* history = window->history_view();
      for (int turn = 0; turn < 100 && history->history_load_in_flight(); ++turn) {
        for (QThread* thread : history->findChildren<QThread*>()) {
          if (thread != history->mutation_queue()->thread_handle()) thread->wait(1000);
        }
        turns.time([&] {
          QCoreApplication::sendPostedEvents();
          window->repaint();
        });
      }
      if (history->history_card_count() == 0) state.SkipWithError("History showed no meeting");
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (window->current_page() != page) state.SkipWithError("the page did not show");
    state.PauseTiming();
    window.reset();
    state.ResumeTiming();
  }
  turns.report(state);
}
BENCHMARK(BM_WindowPageFirstShow)
    ->ArgName("page")
    ->Arg(ui::MainWindow::kPageHistory)
    ->Arg(ui::MainWindow::kPageSettings)
    ->Arg(ui::MainWindow::kPageMeeting)
    ->Arg(ui::MainWindow::kPageNoteStyle)
    ->UseManualTime()
    ->Iterations(elvarin::bench::rounds(10))
    ->Unit(benchmark::kMillisecond);

}  // namespace
