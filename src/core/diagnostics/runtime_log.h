// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/diagnostics/log_value.h"
#include "core/files.h"

namespace elvarin::core::diagnostics {

inline constexpr std::string_view kRuntimeLogFileName = "desktop-runtime.jsonl";
// The current file is rotated before a line that would bring it to this size.
inline constexpr std::uintmax_t kRotateAtBytes = 524288;

struct RuntimeLogOptions {
  std::filesystem::path folder;
  // The version written in every line; blank is written as "unknown".
  std::string app_version;
  // Not owned; must outlive the log. Null: the system clocks.
  const MonotonicClock* monotonic = nullptr;
  const WallClock* wall = nullptr;
  std::uintmax_t rotate_at_bytes = kRotateAtBytes;
  // The write(2) of a line's bytes, as a seam for a full disk; null: ::write.
  WriteCall write_call;
};

// The runtime diagnostics file and its two older generations (".1", ".2").
// Admits allow-listed records only and writes each as one JSON line.
// Thread-safe: records are formatted on the caller's thread and appended
// under one mutex, so lines never interleave. A line that cannot be written
// whole (a full disk) is cut off again, so the file holds only whole lines.
// Nothing here ever throws.
class RuntimeLog {
 public:
  // Creates the folder (mode 0700 when created, parents with the default
  // mode) and opens the file for appending (0600 when created). Null when
  // either fails.
  static std::unique_ptr<RuntimeLog> open(RuntimeLogOptions options) noexcept;

  ~RuntimeLog();
  RuntimeLog(const RuntimeLog&) = delete;
  RuntimeLog& operator=(const RuntimeLog&) = delete;

  // Writes one record when the event and every field pass the allow-list;
  // otherwise, and on any write failure, the record is lost without a trace.
  void emit(std::string_view event, std::span<const LogField> fields) noexcept;
  void emit(std::string_view event, std::initializer_list<LogField> fields) noexcept {
    emit(event, std::span<const LogField>(fields.begin(), fields.size()));
  }

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  explicit RuntimeLog(RuntimeLogOptions options);

  bool open_current() noexcept;  // requires mutex_ (or sole ownership)
  void rotate() noexcept;        // requires mutex_
  void append(const std::string& line) noexcept;

  RuntimeLogOptions options_;
  std::filesystem::path path_;
  std::mutex mutex_;
  int fd_ = -1;              // guarded by mutex_
  std::uintmax_t size_ = 0;  // guarded by mutex_
  // Where a line that could not be cut back began: the file may end inside
  // it, so it is cut again before the next line, or that line starts on a
  // fresh one. Guarded by mutex_.
  std::optional<off_t> unfinished_line_;
};

}  // namespace elvarin::core::diagnostics
