// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <exception>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string_view>

#include "core/diagnostics/log_value.h"
#include "core/diagnostics/runtime_log.h"

namespace elvarin::core::diagnostics {

// The per-user log folder: $XDG_STATE_HOME (default ~/.local/state), then
// "elvarin". Reads only the environment and the home folder.
std::filesystem::path runtime_log_dir();

// Installs the process's runtime log once: reads the build version, creates
// runtime_log_dir() and opens the file. Returns false when the folder or the
// file cannot be made; the log then stays off for the process and the
// program runs on without it. Later calls do nothing and return the first
// call's answer. Call on the GUI thread at start-up, before other threads
// log. Never throws.
bool configure_runtime_logging() noexcept;
// Same with the folder, clocks, version and rotation size given (tests and
// benchmarks).
bool configure_runtime_logging(RuntimeLogOptions options) noexcept;

// Emits one allow-listed record to the runtime log; a record with anything
// outside the allow-list is dropped whole. Takes no message, exception or
// trace. Returns at once while the log is not set up or failed. Any thread;
// never throws.
void log_event(std::string_view event, std::span<const LogField> fields) noexcept;
inline void log_event(std::string_view event, std::initializer_list<LogField> fields = {}) noexcept {
  log_event(event, std::span<const LogField>(fields.begin(), fields.size()));
}

// Returns the process to "not set up", closing the file (tests and
// benchmarks only; no other thread may be logging).
void reset_runtime_logging_for_tests() noexcept;

// One "journal.read_failed" line for a read of sealed content that failed
// before any file was touched: only the failure's class is kept, never its
// text (an answer may carry server prose).
void log_sealed_read_failure(const std::exception_ptr& failure) noexcept;

}  // namespace elvarin::core::diagnostics
