// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Runtime-log throughput from many threads with rotation under load. After
// each run every line of every generation must parse, and a watcher checks
// that the folder never holds more than three files.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "core/diagnostics/runtime_logging.h"

namespace {

namespace fs = std::filesystem;
using namespace elvarin::core::diagnostics;

constexpr int kThreads = 8;
constexpr int kEventsPerThread = 200000 / kThreads;

struct Run {
  fs::path folder;
  std::atomic<bool> watching{true};
  std::atomic<std::size_t> max_files{0};
  std::thread watcher;
};
Run* current_run = nullptr;

std::size_t count_files(const fs::path& folder) {
  std::error_code error;
  std::size_t count = 0;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++count;
  return count;
}

void begin_run(std::uintmax_t rotate_at) {
  std::string pattern = (fs::temp_directory_path() / "elvarin-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  current_run = new Run;
  current_run->folder = fs::path(pattern) / "elvarin";
  reset_runtime_logging_for_tests();
  RuntimeLogOptions options;
  options.folder = current_run->folder;
  options.app_version = "bench";
  options.rotate_at_bytes = rotate_at;
  if (!configure_runtime_logging(std::move(options))) std::abort();
  current_run->watcher = std::thread([run = current_run] {
    while (run->watching.load()) {
      std::size_t files = count_files(run->folder);
      std::size_t seen = run->max_files.load();
      while (files > seen && !run->max_files.compare_exchange_weak(seen, files)) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds{200});  // sample, leave the cores to the writers
    }
  });
}

void end_run(benchmark::State& state) {
  Run* run = current_run;
  run->watching.store(false);
  run->watcher.join();
  reset_runtime_logging_for_tests();
  std::size_t lines = 0;
  std::size_t torn = 0;
  for (const auto& entry : fs::directory_iterator(run->folder)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      ++lines;
      if (nlohmann::json::parse(line, nullptr, false).is_discarded()) ++torn;
    }
  }
  const std::size_t files = std::max(run->max_files.load(), count_files(run->folder));
  state.counters["lines_kept"] = static_cast<double>(lines);
  state.counters["torn_lines"] = static_cast<double>(torn);
  state.counters["max_files"] = static_cast<double>(files);
  if (torn != 0) state.SkipWithError("a line was torn");
  if (files > 3) state.SkipWithError("more than three log files existed");
  std::error_code ignored;
  fs::remove_all(run->folder.parent_path(), ignored);
  delete run;
  current_run = nullptr;
}

void log_from_threads(benchmark::State& state) {
  if (state.thread_index() == 0) begin_run(static_cast<std::uintmax_t>(state.range(0)));
  int i = 0;
  const int fd = state.thread_index();
  for (auto _ : state) {
    log_event("fd.lifecycle", {{"stage", "channel_open"},
                               {"action", "open"},
                               {"owner", "journal_channel"},
                               {"fd", fd},
                               {"generation", i++},
                               {"thread_role", "capture"},
                               {"errno", nullptr}});
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) end_run(state);
}
// 64 KiB forces a rotation about every 450 lines; 512 KiB is the shipped limit.
BENCHMARK(log_from_threads)
    ->Arg(64 * 1024)
    ->Arg(static_cast<std::int64_t>(kRotateAtBytes))
    ->Threads(kThreads)
    ->Iterations(kEventsPerThread)
    ->UseRealTime();
// One writer, for the cost of contention.
BENCHMARK(log_from_threads)->Arg(64 * 1024)->Threads(1)->Iterations(200000)->UseRealTime();

// Baselines in the same run: the same record when it is refused before any
// formatting, and when no log is set up at all.
void refused_record(benchmark::State& state) {
  if (state.thread_index() == 0) begin_run(kRotateAtBytes);
  for (auto _ : state) log_event("fd.lifecycle", {{"stage", "free text"}, {"fd", 3}});
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) end_run(state);
}
BENCHMARK(refused_record)->Threads(kThreads)->Iterations(kEventsPerThread)->UseRealTime();

void log_off(benchmark::State& state) {
  reset_runtime_logging_for_tests();
  for (auto _ : state) log_event("fd.lifecycle", {{"stage", "open"}, {"fd", 3}});
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(log_off);

}  // namespace
