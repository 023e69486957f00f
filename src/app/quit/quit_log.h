// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/quit/quit_stage.h"

namespace elvarin::app {

inline constexpr std::string_view kQuitLogFileName = "desktop-quit.jsonl";
inline constexpr std::string_view kQuitDeadlineFileName = "quit-deadline.jsonl";
inline constexpr std::uintmax_t kQuitLogRotateAtBytes = 262144;
inline constexpr int kQuitLogKeptGenerations = 2;

// {"event":"desktop_quit","stage":"...","outcome":"..."} and a line feed.
// Built only from the closed sets, so nothing else can reach the file.
std::string quit_log_line(QuitStage stage, QuitOutcome outcome);
// {"event": "desktop_quit_deadline", "last_completed_stage": "..."} and a line
// feed; `last_completed_stage` is a stage token or "none" (anything else is
// written as "none").
std::string quit_deadline_line(std::string_view last_completed_stage);

// Where the accepted quit writes. Thread: any thread; never throws.
class QuitLogSink {
 public:
  virtual ~QuitLogSink();
  virtual void write_stage(QuitStage stage, QuitOutcome outcome) noexcept = 0;
  virtual void write_deadline(std::string_view last_completed_stage) noexcept = 0;
};

// Installs the process's quit-stage log in `folder` (the runtime log folder
// by default). A second call finds it installed and returns true; false
// when the folder or the file cannot be opened (quitting works without it).
// Call on the GUI thread during start-up.
bool configure_quit_logging();
bool configure_quit_logging(const std::filesystem::path& folder);

// The process's sink: stage lines go to the installed log (dropped while it
// is not installed); deadline lines are appended to "quit-deadline.jsonl"
// beside it, creating the folder when missing.
QuitLogSink& process_quit_log();

// Forgets the installed log (tests only).
void reset_quit_logging_for_tests();

}  // namespace elvarin::app
