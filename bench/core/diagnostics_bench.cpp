// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Runtime-log throughput from many threads with rotation under load. A
// watcher opens every generation as it appears and keeps it open, so a
// generation rotated away stays readable: after each run every line it met
// must parse (lines_unseen counts those of generations rotated away between
// two looks), and the folder must never have held more than three files.
// The run without rotation checks every line written.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/rounds.h"
#include "core/diagnostics/runtime_logging.h"

namespace {

namespace fs = std::filesystem;
using namespace elvarin::core::diagnostics;

constexpr int kThreads = 8;
constexpr int kEventsPerThread = 200000 / kThreads;
// A rotation size no run reaches: every line written stays on disk.
constexpr std::uintmax_t kKeepsEveryLine = 256ull * 1024 * 1024;

struct Run {
  fs::path folder;
  std::atomic<bool> watching{true};
  std::atomic<std::size_t> max_files{0};
  std::thread watcher;
  // Every generation seen, held open by inode; read when the run is over.
  std::set<ino_t> seen;
  std::vector<int> generations;  // descriptors, closed when the run ends
};
Run* current_run = nullptr;

std::size_t count_files(const fs::path& folder) {
  std::error_code error;
  std::size_t count = 0;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++count;
  return count;
}

// Opens each file of the folder not seen before. A file renamed or removed
// between the listing and the open is met again under its new name, or was
// too short-lived to hold a line.
void hold_new_generations(Run& run) {
  std::error_code error;
  for (fs::directory_iterator it(run.folder, error), end; !error && it != end; it.increment(error)) {
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // The inode of what was opened, not of whatever holds the name now.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !run.seen.insert(info.st_ino).second) {
      ::close(fd);
      continue;
    }
    run.generations.push_back(fd);
  }
}

std::string whole_file(int fd) {
  std::string text;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  return text;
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
      hold_new_generations(*run);
      std::size_t files = count_files(run->folder);
      std::size_t seen = run->max_files.load();
      while (files > seen && !run->max_files.compare_exchange_weak(seen, files)) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds{200});  // sample, leave the cores to the writers
    }
  });
}

void end_run(benchmark::State& state, std::size_t logged, bool keeps_all) {
  Run* run = current_run;
  run->watching.store(false);
  run->watcher.join();
  reset_runtime_logging_for_tests();
  hold_new_generations(*run);
  std::size_t lines = 0;
  std::size_t torn = 0;
  for (const int fd : run->generations) {
    std::istringstream in(whole_file(fd));
    ::close(fd);
    for (std::string line; std::getline(in, line);) {
      ++lines;
      if (nlohmann::json::parse(line, nullptr, false).is_discarded()) ++torn;
    }
  }
  const std::size_t files = std::max(run->max_files.load(), count_files(run->folder));
  state.counters["lines_logged"] = static_cast<double>(logged);
  state.counters["lines_checked"] = static_cast<double>(lines);
  state.counters["generations"] = static_cast<double>(run->generations.size());
  state.counters["torn_lines"] = static_cast<double>(torn);
  state.counters["max_files"] = static_cast<double>(files);
  if (torn != 0) state.SkipWithError("a line was torn");
  state.counters["lines_unseen"] = static_cast<double>(logged > lines ? logged - lines : 0);
  // Only a run that keeps every line can promise that all were checked.
  if (keeps_all && lines < logged) state.SkipWithError("a line was never checked");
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
  // Every thread runs the same fixed number of iterations.
  if (state.thread_index() == 0) {
    end_run(state, static_cast<std::size_t>(state.iterations() * state.threads()),
            static_cast<std::uintmax_t>(state.range(0)) >= kKeepsEveryLine);
  }
}
// 64 KiB forces a rotation about every 450 lines; 512 KiB is the shipped limit.
BENCHMARK(log_from_threads)
    ->Arg(64 * 1024)
    ->Arg(static_cast<std::int64_t>(kRotateAtBytes))
    ->Threads(kThreads)
    ->Iterations(elvarin::bench::rounds(kEventsPerThread))
    ->UseRealTime();
// No rotation: the run where every line written is checked (the rows
// above check the generations the watcher met, and count the rest as
// lines_unseen).
BENCHMARK(log_from_threads)
    ->Arg(static_cast<std::int64_t>(kKeepsEveryLine))
    ->Threads(kThreads)
    ->Iterations(elvarin::bench::rounds(kEventsPerThread))
    ->UseRealTime();
// One writer, for the cost of contention.
BENCHMARK(log_from_threads)->Arg(64 * 1024)->Threads(1)->Iterations(elvarin::bench::rounds(200000))->UseRealTime();

// Baselines in the same run: the same record when it is refused before any
// formatting, and when no log is set up at all.
void refused_record(benchmark::State& state) {
  if (state.thread_index() == 0) begin_run(kRotateAtBytes);
  for (auto _ : state) log_event("fd.lifecycle", {{"stage", "free text"}, {"fd", 3}});
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) end_run(state, 0, true);  // refused: nothing is written
}
BENCHMARK(refused_record)->Threads(kThreads)->Iterations(elvarin::bench::rounds(kEventsPerThread))->UseRealTime();

void log_off(benchmark::State& state) {
  reset_runtime_logging_for_tests();
  for (auto _ : state) log_event("fd.lifecycle", {{"stage", "open"}, {"fd", 3}});
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(log_off);

}  // namespace
