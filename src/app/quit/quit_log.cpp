// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/quit/quit_log.h"

#include <memory>
#include <mutex>

#include "app/logs/rotating_text_file.h"
#include "core/diagnostics/runtime_logging.h"

namespace elvarin::app {
namespace {

struct InstalledQuitLog {
  std::mutex mutex;
  std::shared_ptr<RotatingTextFile> file;  // guarded by mutex
  std::filesystem::path folder;            // guarded by mutex
};

InstalledQuitLog& installed() {
  static InstalledQuitLog* log = new InstalledQuitLog();  // outlives every thread
  return *log;
}

bool is_stage_token(std::string_view token) {
  for (QuitStage stage : kQuitStages) {
    if (to_token(stage) == token) return true;
  }
  return false;
}

class ProcessQuitLog final : public QuitLogSink {
 public:
  void write_stage(QuitStage stage, QuitOutcome outcome) noexcept override {
    std::shared_ptr<RotatingTextFile> file;
    {
      std::lock_guard lock(installed().mutex);
      file = installed().file;
    }
    if (!file) return;
    try {
      file->append(quit_log_line(stage, outcome));
    } catch (...) {
      // The quit log is best effort; a failed write never holds up the quit.
    }
  }

  void write_deadline(std::string_view last_completed_stage) noexcept override {
    try {
      std::filesystem::path folder;
      {
        std::lock_guard lock(installed().mutex);
        folder = installed().folder;
      }
      if (folder.empty()) folder = core::diagnostics::runtime_log_dir();
      append_line_to_file(folder / kQuitDeadlineFileName, quit_deadline_line(last_completed_stage));
    } catch (...) {
      // The deadline line is best effort; the watchdog ends the process regardless.
    }
  }
};

}  // namespace

QuitLogSink::~QuitLogSink() = default;

std::string quit_log_line(QuitStage stage, QuitOutcome outcome) {
  std::string line = R"({"event":"desktop_quit","stage":")";
  line += to_token(stage);
  line += R"(","outcome":")";
  line += to_token(outcome);
  line += "\"}\n";
  return line;
}

std::string quit_deadline_line(std::string_view last_completed_stage) {
  const std::string_view stage = is_stage_token(last_completed_stage) ? last_completed_stage : "none";
  std::string line = R"({"event": "desktop_quit_deadline", "last_completed_stage": ")";
  line += stage;
  line += "\"}\n";
  return line;
}

bool configure_quit_logging() { return configure_quit_logging(core::diagnostics::runtime_log_dir()); }

bool configure_quit_logging(const std::filesystem::path& folder) {
  std::lock_guard lock(installed().mutex);
  if (installed().file) return true;
  installed().folder = folder;
  std::unique_ptr<RotatingTextFile> file =
      RotatingTextFile::open(folder / kQuitLogFileName, kQuitLogRotateAtBytes, kQuitLogKeptGenerations);
  if (!file) return false;
  installed().file = std::move(file);
  return true;
}

QuitLogSink& process_quit_log() {
  static ProcessQuitLog* sink = new ProcessQuitLog();
  return *sink;
}

void reset_quit_logging_for_tests() {
  std::lock_guard lock(installed().mutex);
  installed().file.reset();
  installed().folder.clear();
}

}  // namespace elvarin::app
